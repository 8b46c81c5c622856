
vurn_benchmark(verify_benchmark SOURCES verify_benchmark.cc)
target_include_directories(verify_benchmark PRIVATE "${PROJECT_SOURCE_DIR}" "${NLOHMANN_JSON_INCLUDE}")
