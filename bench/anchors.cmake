# The library beside RE2::Set and Hyperscan. Hyperscan (Debian's
# libhyperscan-dev, amd64 only) is linked into this benchmark alone; without
# it the benchmark is left out.
if(TARGET vurn_test_support)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(HYPERSCAN QUIET IMPORTED_TARGET libhs)
  endif()
  if(HYPERSCAN_FOUND)
    vurn_benchmark(anchors_benchmark SOURCES "${CMAKE_CURRENT_LIST_DIR}/anchors_benchmark.cc"
      LIBS vurn_test_support PkgConfig::RE2 PkgConfig::HYPERSCAN)
    target_include_directories(anchors_benchmark PRIVATE "${PROJECT_SOURCE_DIR}" "${NLOHMANN_JSON_INCLUDE}")
  else()
    message(STATUS "Hyperscan (libhs) not found: anchors_benchmark is not built")
  endif()
endif()
