# The keyword-set document reader.
vurn_fuzzer(keywords_document_fuzzer
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/keywords_document_fuzzer.cc"
  CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/keywords_document"
  SECONDS 10)
