vurn_benchmark(hostile_benchmark SOURCES "${CMAKE_CURRENT_LIST_DIR}/hostile_benchmark.cc")
