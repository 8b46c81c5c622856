# Whole checks through the C entry point against the scripted loopback
# server (tests/support), one process per TEST.
vurn_test(scenarios_test SHARED SOURCES scenarios/scenarios_test.cc
  LIBS vurn_test_support ZLIB::ZLIB LABELS scenario)

# Whole refreshes over TLS through the checker, with the test CA passed to
# the exchange (not reachable through the shared library's entry points).
vurn_test(https_refresh_test SOURCES scenarios/https_refresh_test.cc
  LIBS vurn_test_support LABELS scenario)

# The last-error text of every kind of failure, through the shared library.
vurn_test(last_error_test SHARED SOURCES scenarios/last_error_test.cc
  LIBS vurn_test_support ZLIB::ZLIB LABELS scenario)

# The hop lines of VURN_KEYWORDS_VERBOSE, through the shared library.
vurn_test(hop_lines_test SHARED SOURCES scenarios/hop_lines_test.cc
  LIBS vurn_test_support ZLIB::ZLIB LABELS scenario)

# find and preload through the shared library.
vurn_test(find_preload_test SHARED SOURCES scenarios/find_preload_test.cc
  LIBS vurn_test_support LABELS scenario)

# A hostile keyword service (bombs, endless bodies and heads, drips, huge
# documents and patterns) against the checker, memory-bound steps in child
# processes under an address-space limit. Compiling a million keywords takes
# minutes in unoptimised and sanitizer builds.
vurn_test(hostile_service_test SOURCES scenarios/hostile_service_test.cc
  LIBS vurn_test_support ZLIB::ZLIB LABELS scenario TIMEOUT 600)
