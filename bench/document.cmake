# Reading a keyword-set document, beside nlohmann-json on the same bytes.
# nlohmann-json is a test and benchmark dependency (Debian: nlohmann-json3-dev).
find_package(nlohmann_json 3 REQUIRED)
vurn_benchmark(document_benchmark
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/document_benchmark.cc"
  LIBS nlohmann_json::nlohmann_json)
