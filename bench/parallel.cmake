vurn_benchmark(parallel_benchmark SOURCES parallel_benchmark.cc)
target_include_directories(parallel_benchmark PRIVATE "${PROJECT_SOURCE_DIR}" "${NLOHMANN_JSON_INCLUDE}")
