vurn_benchmark(url_benchmark
  SOURCES url_benchmark.cc "${PROJECT_SOURCE_DIR}/src/url/wpt_json.cc")
