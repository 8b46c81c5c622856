# The URL parser fuzzer.
vurn_fuzzer(url_parser_fuzzer
  SOURCES url_parser_fuzzer.cc
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/url"
  SECONDS 15)
