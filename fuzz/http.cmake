# HTTP answer parsing: the head, the chunked framing and the gzip coding.
set(http_corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus")
vurn_fuzzer(http_answer_head_fuzzer SOURCES http_answer_head_fuzzer.cc
  CORPUS "${http_corpus}/http_answer_head" SECONDS 15)
vurn_fuzzer(http_chunked_fuzzer SOURCES http_chunked_fuzzer.cc
  CORPUS "${http_corpus}/http_chunked" SECONDS 15)
vurn_fuzzer(http_gzip_fuzzer SOURCES http_gzip_fuzzer.cc
  CORPUS "${http_corpus}/http_gzip" SECONDS 15)
