# The example nginx configuration served by a real nginx (Debian's
# nginx-light, installed by scripts/setup) and checked through the C entry
# point. Each nginx gets its own folder under this build folder.
find_program(VURN_NGINX nginx PATHS /usr/sbin /usr/local/sbin)
if(NOT VURN_NGINX)
  message(WARNING "nginx not found: the nginx integration test is skipped")
  return()
endif()

vurn_test(nginx_test SHARED SOURCES nginx/nginx_test.cc nginx/nginx_server.cc
  LABELS scenario)
target_compile_definitions(nginx_test PRIVATE
  VURN_NGINX_PATH="${VURN_NGINX}"
  VURN_NGINX_EXAMPLE_DIR="${PROJECT_SOURCE_DIR}/examples/nginx"
  VURN_NGINX_DATA="${PROJECT_SOURCE_DIR}/tests/data/nginx"
  VURN_NGINX_WORK="${CMAKE_CURRENT_BINARY_DIR}/nginx"
  VURN_TEST_CERTS_DIR="${PROJECT_SOURCE_DIR}/tests/support/certs")

# examples/nginx/try-locally.sh: the example on a free loopback port with a
# temporary prefix, the checker run against it, nginx stopped by its pid.
if(TARGET vurn-keywords)
  add_test(NAME nginx_try_locally
    COMMAND bash "${PROJECT_SOURCE_DIR}/examples/nginx/try-locally.sh" --
      "$<TARGET_FILE:vurn-keywords>" --filter spam "FREE MONEY" "lunch")
  set_tests_properties(nginx_try_locally PROPERTIES
    TIMEOUT 120 LABELS scenario
    PASS_REGULAR_EXPRESSION "match\tFREE MONEY\nno match\tlunch\n")
endif()
