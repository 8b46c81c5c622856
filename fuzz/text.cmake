# The UTF-8 validator fuzzer: vector check against the byte-by-byte walk.
vurn_fuzzer(utf8_validator_fuzzer
  SOURCES utf8_validator_fuzzer.cc
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/utf8_validator"
  SECONDS 10)
