# The keyword-set document reader. The smoke run works on a copy of the seed
# corpus in the build tree, because libFuzzer adds the inputs it finds to its
# corpus directory.
file(COPY "${CMAKE_CURRENT_SOURCE_DIR}/corpus/keywords_document"
     DESTINATION "${CMAKE_CURRENT_BINARY_DIR}/corpus")
vurn_fuzzer(keywords_document_fuzzer
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/keywords_document_fuzzer.cc"
  CORPUS "${CMAKE_CURRENT_BINARY_DIR}/corpus/keywords_document"
  SECONDS 10)
