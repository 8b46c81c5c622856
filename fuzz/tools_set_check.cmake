# The keyword-set check of the tools (tools/set-check): the library's
# document reader and compiler, through the check's own report.
if(TARGET vurn_set_check)
  add_executable(tools_set_check_fuzzer
    "${CMAKE_CURRENT_SOURCE_DIR}/tools_set_check_fuzzer.cc")
  target_link_libraries(tools_set_check_fuzzer PRIVATE vurn_set_check)
  target_compile_options(tools_set_check_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(tools_set_check_fuzzer PRIVATE -fsanitize=fuzzer)
  vurn_warnings(tools_set_check_fuzzer)
  # New inputs go to a folder in the build tree; the seeds stay read-only.
  set(found "${CMAKE_CURRENT_BINARY_DIR}/found/tools_set_check_fuzzer")
  file(MAKE_DIRECTORY "${found}")
  add_test(NAME tools_set_check_fuzzer_smoke
           COMMAND tools_set_check_fuzzer -max_total_time=10 -timeout=10 -rss_limit_mb=2048
                   "${found}" "${CMAKE_CURRENT_SOURCE_DIR}/corpus/tools_set_check")
  set_tests_properties(tools_set_check_fuzzer_smoke PROPERTIES TIMEOUT 300)
endif()
