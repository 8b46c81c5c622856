# Shared helpers for the project's targets: warnings, tests, fuzzers, benchmarks.

set(VURN_DATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")

function(vurn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(VURN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vurn_test(NAME SOURCES a.cc b.cc [LIBS ...] [LABELS ...] [SHARED] [TIMEOUT s])
# A GoogleTest executable; every TEST runs as its own process under ctest, so
# tests that touch process-wide state (the environment, the shared checker)
# never see each other. SHARED links the installed-form library instead of
# the object files. LABELS "concurrency" also runs the tests under the
# thread sanitizer in CI. TIMEOUT (default 120 seconds) bounds each TEST.
function(vurn_test name)
  cmake_parse_arguments(ARG "SHARED" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  vurn_warnings(${name})
  if(ARG_SHARED)
    target_link_libraries(${name} PRIVATE vurn_keywords GTest::gtest_main GTest::gmock ${ARG_LIBS})
  else()
    target_link_libraries(${name} PRIVATE vurn_core GTest::gtest_main GTest::gmock ${ARG_LIBS})
  endif()
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE VURN_DATA_DIR="${VURN_DATA_DIR}")
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})  # one label: the discovered tests' property is not a list
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
endfunction()

# vurn_fuzzer(NAME SOURCES a.cc [CORPUS dir] [RUNS n])
# A libFuzzer target plus a bounded ctest smoke run over its seed corpus.
function(vurn_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vurn_core ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  # libFuzzer writes what it finds into its first corpus folder: give it one
  # in the build tree, and the seeds (read-only to it) second.
  set(found "${CMAKE_CURRENT_BINARY_DIR}/found/${name}")
  file(MAKE_DIRECTORY "${found}")
  add_test(NAME ${name}_smoke
           COMMAND ${name} -max_total_time=${ARG_SECONDS} -timeout=10 -rss_limit_mb=2048
                   "${found}" ${ARG_CORPUS})
  set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 300)
endfunction()

# vurn_benchmark(NAME SOURCES a.cc [LIBS ...])
function(vurn_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vurn_core benchmark::benchmark ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE VURN_DATA_DIR="${VURN_DATA_DIR}")
endfunction()
