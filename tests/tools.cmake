# Tests of the tools: the local keyword service, the command-line checker
# through it, and the installed tree as a C consumer sees it.
vurn_test(tools_cli_parts_test SOURCES tools/c_escape_test.cc LIBS vurn_cli_parts)

if(NOT TARGET vurn-keywords-service)
  message(WARNING "vurn-keywords-service is not built: its tests and the checker's are skipped")
  return()
endif()

vurn_test(tools_set_store_test
  SOURCES tools/set_store_test.cc tools/child_process.cc
  LIBS vurn_set_store)

set(VURN_TOOL_TEST_DEFINITIONS
  VURN_SERVICE_PATH="$<TARGET_FILE:vurn-keywords-service>"
  VURN_CLI_PATH="$<TARGET_FILE:vurn-keywords>"
  VURN_TOOLS_DATA="${PROJECT_SOURCE_DIR}/tests/data/tools"
  VURN_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")

vurn_test(tools_service_test SOURCES tools/service_test.cc tools/child_process.cc
  LIBS PkgConfig::HTTPLIB)
vurn_test(tools_cli_test SOURCES tools/cli_test.cc tools/child_process.cc)
foreach(test tools_service_test tools_cli_test)
  target_compile_definitions(${test} PRIVATE ${VURN_TOOL_TEST_DEFINITIONS})
  add_dependencies(${test} vurn-keywords vurn-keywords-service)
endforeach()

add_test(NAME tools_install_consumer
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tools/install_consumer.sh"
    "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}" "${CMAKE_C_COMPILER}"
    "${CMAKE_C_FLAGS}" "${CMAKE_EXE_LINKER_FLAGS}"
    "$<TARGET_FILE:vurn-keywords-service>")
set_tests_properties(tools_install_consumer PROPERTIES TIMEOUT 300)
