vurn_benchmark(refresh_policy_benchmark SOURCES "${CMAKE_CURRENT_LIST_DIR}/refresh_policy_benchmark.cc")
