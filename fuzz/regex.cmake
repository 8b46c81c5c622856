vurn_fuzzer(regex_fuzzer
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/regex_fuzzer.cc"
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/regex"
  SECONDS 15)
