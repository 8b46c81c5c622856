# Cache-Control lifetimes.
vurn_fuzzer(cache_control_fuzzer
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/cache_control_fuzzer.cc"
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/cache_control"
  SECONDS 10)
