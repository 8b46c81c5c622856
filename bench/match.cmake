vurn_benchmark(match_benchmark SOURCES "${CMAKE_CURRENT_LIST_DIR}/match_benchmark.cc")
