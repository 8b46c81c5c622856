find_package(nlohmann_json 3 REQUIRED)
vurn_benchmark(url_benchmark SOURCES url_benchmark.cc
  LIBS nlohmann_json::nlohmann_json)
