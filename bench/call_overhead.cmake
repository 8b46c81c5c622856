# Needs the scripted loopback server of the tests.
if(TARGET vurn_test_support)
  vurn_benchmark(call_overhead_benchmark SOURCES "${CMAKE_CURRENT_LIST_DIR}/call_overhead_benchmark.cc"
    LIBS vurn_test_support)
  target_include_directories(call_overhead_benchmark PRIVATE "${PROJECT_SOURCE_DIR}" "${NLOHMANN_JSON_INCLUDE}")
endif()
