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
