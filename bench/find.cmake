vurn_benchmark(find_benchmark SOURCES "${CMAKE_CURRENT_LIST_DIR}/find_benchmark.cc")
target_include_directories(find_benchmark PRIVATE "${PROJECT_SOURCE_DIR}" "${NLOHMANN_JSON_INCLUDE}")
