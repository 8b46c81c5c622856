vurn_benchmark(stored_set_benchmark SOURCES "${CMAKE_CURRENT_LIST_DIR}/stored_set_benchmark.cc")
