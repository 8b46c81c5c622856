vurn_benchmark(refresh_memory_benchmark SOURCES "${CMAKE_CURRENT_LIST_DIR}/refresh_memory_benchmark.cc")
