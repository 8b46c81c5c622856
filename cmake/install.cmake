# Installation: the shared library (with its SONAME links), the public
# headers, a pkg-config file and a CMake package, plus the two tools and
# their manual pages.
#
#   cmake --install build/release --prefix /usr/local
#
# Consumers then use `pkg-config --cflags --libs vurn-keywords` or
# `find_package(vurn_keywords)` and the target vurn_keywords::vurn_keywords.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VURN_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/vurn_keywords")

install(TARGETS vurn_keywords
  EXPORT vurn_keywordsTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/vurn"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  COMPONENT development
  FILES_MATCHING PATTERN "*.h")

# The tools find the library next to them wherever the tree is installed.
# Each comes with its manual page, which carries the project's version.
foreach(tool vurn-keywords vurn-keywords-service)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES
      INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${tool} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tools)
    configure_file("${PROJECT_SOURCE_DIR}/man/${tool}.1"
      "${PROJECT_BINARY_DIR}/man/${tool}.1" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/man/${tool}.1"
      DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tools)
  endif()
endforeach()

# pkg-config: the prefix is worked out from the file's own place, so the
# tree stays usable when installed with `cmake --install --prefix`.
file(RELATIVE_PATH VURN_PC_TO_PREFIX
  "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" VURN_PC_TO_PREFIX "${VURN_PC_TO_PREFIX}")
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/vurn-keywords.pc" @ONLY CONTENT [=[
prefix=${pcfiledir}/@VURN_PC_TO_PREFIX@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: vurn-keywords
Description: Checks texts against keyword sets fetched from a keyword service
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lvurn_keywords
Cflags: -I${includedir}
]=])
install(FILES "${PROJECT_BINARY_DIR}/vurn-keywords.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT development)

# CMake package: vurn_keywordsConfig.cmake, its version file and the
# exported target vurn_keywords::vurn_keywords. 0.x releases promise nothing
# across minor versions, so the version file accepts the same minor only.
install(EXPORT vurn_keywordsTargets
  NAMESPACE vurn_keywords::
  DESTINATION "${VURN_CMAKE_DIR}"
  COMPONENT development)
file(WRITE "${PROJECT_BINARY_DIR}/vurn_keywordsConfig.cmake.in" [=[
# CMake package for vurn-keywords: provides vurn_keywords::vurn_keywords, the
# shared library with its include directory.
@PACKAGE_INIT@

include("${CMAKE_CURRENT_LIST_DIR}/vurn_keywordsTargets.cmake")
check_required_components(vurn_keywords)
]=])
configure_package_config_file(
  "${PROJECT_BINARY_DIR}/vurn_keywordsConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/vurn_keywordsConfig.cmake"
  INSTALL_DESTINATION "${VURN_CMAKE_DIR}")
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(VURN_COMPATIBILITY SameMinorVersion)
else()
  set(VURN_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/vurn_keywordsConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY ${VURN_COMPATIBILITY})
install(FILES
  "${PROJECT_BINARY_DIR}/vurn_keywordsConfig.cmake"
  "${PROJECT_BINARY_DIR}/vurn_keywordsConfigVersion.cmake"
  DESTINATION "${VURN_CMAKE_DIR}"
  COMPONENT development)
