# Whole checks through the C entry point against the scripted loopback
# server (tests/support), one process per TEST.
vurn_test(scenarios_test SHARED SOURCES scenarios/scenarios_test.cc
  LIBS vurn_test_support ZLIB::ZLIB LABELS scenario)
target_compile_definitions(scenarios_test PRIVATE VURN_VERSION="${PROJECT_VERSION}")
