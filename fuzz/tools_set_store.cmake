# The local keyword service's set-name rules (tools/keyword-service). Built
# like vurn_fuzzer's targets, but on the service's own code only: it does not
# need the library.
if(TARGET vurn_set_store)
  add_executable(tools_set_store_fuzzer
    "${CMAKE_CURRENT_SOURCE_DIR}/tools_set_store_fuzzer.cc")
  target_link_libraries(tools_set_store_fuzzer PRIVATE vurn_set_store)
  target_compile_options(tools_set_store_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(tools_set_store_fuzzer PRIVATE -fsanitize=fuzzer)
  vurn_warnings(tools_set_store_fuzzer)
  # New inputs go to a folder in the build tree; the seeds stay read-only.
  set(found "${CMAKE_CURRENT_BINARY_DIR}/found/tools_set_store_fuzzer")
  file(MAKE_DIRECTORY "${found}")
  add_test(NAME tools_set_store_fuzzer_smoke
           COMMAND tools_set_store_fuzzer -max_total_time=10 -timeout=10 -rss_limit_mb=2048
                   "${found}" "${CMAKE_CURRENT_SOURCE_DIR}/corpus/tools_set_store")
  set_tests_properties(tools_set_store_fuzzer_smoke PROPERTIES TIMEOUT 300)
endif()
