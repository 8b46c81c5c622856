vurn_benchmark(repetition_benchmark SOURCES "${CMAKE_CURRENT_LIST_DIR}/repetition_benchmark.cc")
