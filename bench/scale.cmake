vurn_benchmark(scale_benchmark SOURCES "${CMAKE_CURRENT_LIST_DIR}/scale_benchmark.cc")
