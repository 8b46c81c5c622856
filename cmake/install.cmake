# Installation: the shared library (with its SONAME links), the static one
# when built, the public headers, a pkg-config file and a CMake package, plus
# the two tools and their manual pages.
#
# One compatibility promise for the whole 0 series, stated the same way
# everywhere: the SONAME is libvurn_keywords.so.0, and the CMake version file
# accepts any release of the same major version at least as new as the one
# asked for (pkg-config: `vurn-keywords >= 0.1`). A release that breaks
# programs built against an earlier one raises the major version.
#
#   cmake --install build/release --prefix /usr/local
#
# Consumers then use `pkg-config --cflags --libs vurn-keywords` or
# `find_package(vurn_keywords)` and the target vurn_keywords::vurn_keywords;
# for the static library `pkg-config --libs vurn-keywords-static` or the
# target vurn_keywords::vurn_keywords_static (usable from C-only projects).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VURN_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/vurn_keywords")

install(TARGETS vurn_keywords
  EXPORT vurn_keywordsTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
if(TARGET vurn_keywords_static)
  install(TARGETS vurn_keywords_static
    EXPORT vurn_keywordsStaticTargets
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/vurn"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  COMPONENT development
  FILES_MATCHING PATTERN "*.h")
install(FILES "${PROJECT_BINARY_DIR}/include/vurn/version.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/vurn"
  COMPONENT development)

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
Requires.private: re2 libidn2 libssl libcrypto zlib
Libs: -L${libdir} -lvurn_keywords
Libs.private: -lstdc++ -lm -pthread
Cflags: -I${includedir}
]=])
install(FILES "${PROJECT_BINARY_DIR}/vurn-keywords.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT development)

# vurn-keywords-static: the archive by its path, so the shared library
# beside it is never picked, and everything it needs in Libs and Requires,
# so `pkg-config --libs vurn-keywords-static` links with or without --static.
if(TARGET vurn_keywords_static)
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/vurn-keywords-static.pc" @ONLY
    CONTENT [=[
prefix=${pcfiledir}/@VURN_PC_TO_PREFIX@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: vurn-keywords-static
Description: Checks texts against keyword sets (static library)
Version: @PROJECT_VERSION@
Requires: re2 libidn2 libssl libcrypto zlib
Libs: ${libdir}/libvurn_keywords.a -lstdc++ -lm -pthread
Cflags: -I${includedir}
]=])
  install(FILES "${PROJECT_BINARY_DIR}/vurn-keywords-static.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    COMPONENT development)
endif()

# CMake package: vurn_keywordsConfig.cmake, its version file and the
# exported target vurn_keywords::vurn_keywords (and
# vurn_keywords::vurn_keywords_static with its dependencies, when built).
install(EXPORT vurn_keywordsTargets
  NAMESPACE vurn_keywords::
  DESTINATION "${VURN_CMAKE_DIR}"
  COMPONENT development)
if(TARGET vurn_keywords_static)
  install(EXPORT vurn_keywordsStaticTargets
    NAMESPACE vurn_keywords::
    DESTINATION "${VURN_CMAKE_DIR}"
    COMPONENT development)
endif()
file(WRITE "${PROJECT_BINARY_DIR}/vurn_keywordsConfig.cmake.in" [=[
# CMake package for vurn-keywords: provides vurn_keywords::vurn_keywords, the
# shared library with its include directory, and, where the static library is
# installed, vurn_keywords::vurn_keywords_static with the libraries it needs.
@PACKAGE_INIT@

include("${CMAKE_CURRENT_LIST_DIR}/vurn_keywordsTargets.cmake")
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/vurn_keywordsStaticTargets.cmake")
  include(CMakeFindDependencyMacro)
  find_dependency(OpenSSL 3)
  find_dependency(ZLIB)
  find_dependency(Threads)
  find_dependency(PkgConfig)
  foreach(vurn_module RE2:re2 IDN2:libidn2)
    string(REPLACE ":" ";" vurn_module "${vurn_module}")
    list(GET vurn_module 0 vurn_prefix)
    list(GET vurn_module 1 vurn_name)
    if(NOT TARGET PkgConfig::${vurn_prefix})
      pkg_check_modules(${vurn_prefix} QUIET IMPORTED_TARGET ${vurn_name})
    endif()
    if(NOT TARGET PkgConfig::${vurn_prefix})
      set(vurn_keywords_FOUND FALSE)
      set(vurn_keywords_NOT_FOUND_MESSAGE
          "the static library needs ${vurn_name}, which pkg-config cannot find")
      return()
    endif()
  endforeach()
  include("${CMAKE_CURRENT_LIST_DIR}/vurn_keywordsStaticTargets.cmake")
endif()
check_required_components(vurn_keywords)
]=])
configure_package_config_file(
  "${PROJECT_BINARY_DIR}/vurn_keywordsConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/vurn_keywordsConfig.cmake"
  INSTALL_DESTINATION "${VURN_CMAKE_DIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/vurn_keywordsConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/vurn_keywordsConfig.cmake"
  "${PROJECT_BINARY_DIR}/vurn_keywordsConfigVersion.cmake"
  DESTINATION "${VURN_CMAKE_DIR}"
  COMPONENT development)
