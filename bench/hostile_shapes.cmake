vurn_benchmark(hostile_shapes_benchmark SOURCES "${CMAKE_CURRENT_LIST_DIR}/hostile_shapes_benchmark.cc")
