# The entry points through the shared library, as programs use them.
vurn_test(entry_test SHARED SOURCES entry/entry_test.cc LIBS vurn_test_support
  LABELS concurrency)

# A host program that defines a function named like the library's get_url().
vurn_test(host_symbols_test SHARED SOURCES entry/host_symbols_test.cc
  LIBS vurn_test_support)

add_executable(c_api_test entry/c_api_test.c)
set_target_properties(c_api_test PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(c_api_test PRIVATE -Wall -Wextra -Wpedantic)
target_link_libraries(c_api_test PRIVATE vurn_keywords)
add_test(NAME c_api_test COMMAND c_api_test)

add_test(NAME exported_symbols
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh $<TARGET_FILE:vurn_keywords>
                 ${CMAKE_CURRENT_SOURCE_DIR}/exports.txt)

# A check of a fresh set writes only its own thread's memory.
find_package(nlohmann_json 3 REQUIRED)
vurn_test(shared_writes_test SHARED SOURCES entry/shared_writes_test.cc
  LIBS vurn_test_support nlohmann_json::nlohmann_json LABELS concurrency)

# Checker objects: their options, log sink, per-call reasons and sets().
vurn_test(checker_test SHARED SOURCES entry/checker_test.cc
  LIBS vurn_test_support LABELS scenario)

# One checker on many threads: each call's reason is its own.
vurn_test(checker_concurrency_test SHARED SOURCES entry/checker_concurrency_test.cc
  LIBS vurn_test_support LABELS concurrency)
