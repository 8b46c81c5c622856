# The keyword-set search against pattern-by-pattern search in list order.
vurn_fuzzer(keyword_matcher_fuzzer
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/keyword_matcher_fuzzer.cc"
  CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus/keyword_matcher"
  SECONDS 15)
