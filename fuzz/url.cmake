# The URL parser fuzzer. libFuzzer adds new inputs to its first corpus
# directory, so the smoke run works on a copy of the seed corpus in the
# build tree.
file(COPY "${CMAKE_CURRENT_SOURCE_DIR}/corpus/url/"
     DESTINATION "${CMAKE_CURRENT_BINARY_DIR}/corpus/url")
vurn_fuzzer(url_parser_fuzzer
  SOURCES url_parser_fuzzer.cc
  CORPUS "${CMAKE_CURRENT_BINARY_DIR}/corpus/url"
  SECONDS 15)
