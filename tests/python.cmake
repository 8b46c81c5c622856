# The Python package (bindings/python), installed with pip into a throw-away
# virtual environment against this build tree and tested with pytest. Only
# in builds without sanitizers: an extension linked to a sanitized library
# does not load into an uninstrumented python.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR NOT TARGET vurn-keywords-service)
  return()
endif()

# Debian's interpreter, which scripts/setup --dev equips; VURN_PYTHON chooses
# another.
find_program(VURN_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VURN_PYTHON NAMES python3)
if(NOT VURN_PYTHON)
  message(WARNING "python3 is not found: the Python package's tests are skipped")
  return()
endif()

add_test(NAME python_package
  COMMAND bash "${PROJECT_SOURCE_DIR}/bindings/python/tests/run_tests.sh"
    "${VURN_PYTHON}" "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}"
    "$<TARGET_FILE:vurn-keywords-service>")
set_tests_properties(python_package PROPERTIES TIMEOUT 300 LABELS python)
