# The public headers at the language levels they promise: the C header (and
# everything it includes) as C89 and as C++98, the C++ header as C++17, each
# with every warning an error; and the C++ header refusing C++14 with a clear
# message. Compile-only, through the compilers the project uses.
set(header_includes -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_BINARY_DIR}/include)
set(header_strict -Wall -Wextra -pedantic -Werror -fsyntax-only)
add_test(NAME header_c89
  COMMAND ${CMAKE_C_COMPILER} -std=c89 ${header_strict} ${header_includes}
          ${CMAKE_CURRENT_SOURCE_DIR}/headers/c89.c)
add_test(NAME header_cxx98
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++98 ${header_strict} ${header_includes}
          ${CMAKE_CURRENT_SOURCE_DIR}/headers/cxx98.cc)
add_test(NAME header_cxx17
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 ${header_strict} ${header_includes}
          ${CMAKE_CURRENT_SOURCE_DIR}/headers/cxx17.cc)
add_test(NAME header_cxx14_refused
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++14 -fsyntax-only ${header_includes}
          ${CMAKE_CURRENT_SOURCE_DIR}/headers/cxx17.cc)
set_tests_properties(header_cxx14_refused PROPERTIES
  PASS_REGULAR_EXPRESSION "vurn/keywords.h needs C\\+\\+17 or later")
