# Install rules and packages.
#
#   cmake --install build --prefix /usr/local   bin/scanlist, bin/scanview, bin/scantool
#                                               and their manual pages in share/man/man1;
#                                               the C++ library: include/scanlist/,
#                                               lib/libscanlist*.a, its CMake package
#                                               (lib/cmake/scanlist) and pkg-config file
#                                               (lib/pkgconfig/scanlist.pc)
#   cpack --config build/CPackConfig.cmake      Linux: scanlist_VERSION_ARCH.deb
#                                               Windows builds: scanlist-VERSION-win64.zip,
#                                               scanlist-VERSION-win32.zip (32-bit)
#
# scangen and the tests are development tools, not installed. A Windows zip
# holds the programs and their documents.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  # A Windows zip holds the programs at its top, beside the README and
  # everything it links to: the guide, and the manual pages as their
  # source (no man reader there, but the links lead somewhere).
  install(TARGETS scanlist scanview scantool RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CONTRIBUTING.md DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs ${PROJECT_SOURCE_DIR}/man DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/bench/README.md DESTINATION bench)
else()
  install(TARGETS scanlist scanview scantool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/scanlist.1 ${PROJECT_SOURCE_DIR}/man/scanview.1
                ${PROJECT_SOURCE_DIR}/man/scantool.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The library: its headers, and the static libraries of the core it
  # stands on, in link order.
  set(library_targets scanlist_api scanlist_report scanlist_export)
  set(SCANLIST_PACKAGE_HAS_MCAP 0)
  if(TARGET scanlist_mcap)
    list(APPEND library_targets scanlist_mcap)
    set(SCANLIST_PACKAGE_HAS_MCAP 1)
    # The bag format's libbzip2, where the build found it (src/export/mcap.cmake).
    get_target_property(mcap_definitions scanlist_mcap INTERFACE_COMPILE_DEFINITIONS)
    if("SCANLIST_HAVE_BAG=1" IN_LIST mcap_definitions)
      set(SCANLIST_PACKAGE_HAS_BAG 1)
    endif()
  endif()
  if(NOT SCANLIST_PACKAGE_HAS_BAG)
    set(SCANLIST_PACKAGE_HAS_BAG 0)
  endif()
  list(APPEND library_targets
       scanlist_picture scanlist_listing scanlist_output scanlist_scan scanlist_platform)
  install(TARGETS ${library_targets} EXPORT scanlistTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/scanlist DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/scanlist)
  install(EXPORT scanlistTargets NAMESPACE scanlist:: DESTINATION ${package_dir})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/scanlistConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/scanlistConfig.cmake
                                INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/scanlistConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/scanlistConfig.cmake
                ${PROJECT_BINARY_DIR}/scanlistConfigVersion.cmake
          DESTINATION ${package_dir})

  # pkg-config: the same libraries, then what they link.
  set(SCANLIST_PACKAGE_LIBS)
  foreach(target ${library_targets})
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
      set(name ${target})
    endif()
    string(APPEND SCANLIST_PACKAGE_LIBS " -l${name}")
  endforeach()
  if(SCANLIST_PACKAGE_HAS_MCAP)
    string(APPEND SCANLIST_PACKAGE_LIBS " -lzstd -llz4 -lz")
  endif()
  if(SCANLIST_PACKAGE_HAS_BAG)
    string(APPEND SCANLIST_PACKAGE_LIBS " -lbz2")
  endif()
  string(APPEND SCANLIST_PACKAGE_LIBS " -pthread")
  string(STRIP "${SCANLIST_PACKAGE_LIBS}" SCANLIST_PACKAGE_LIBS)
  # Its prefix is found from where the file lies, so the tree installed
  # by `cmake --install --prefix` anywhere, or unpacked, finds itself.
  file(RELATIVE_PATH SCANLIST_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" SCANLIST_PC_TO_PREFIX "${SCANLIST_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/scanlist.pc.in ${PROJECT_BINARY_DIR}/scanlist.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/scanlist.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

set(SCANLIST_MAINTAINER "scanlist developers <scanlist@localhost>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME scanlist)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "scanlist developers")
set(CPACK_PACKAGE_CONTACT "${SCANLIST_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text listings of binary 2D laser range scan files")
set(CPACK_PACKAGE_DESCRIPTION
    "scanlist turns a recorded binary file of two-dimensional laser range scans\n"
    "into a text listing of a chosen run of scans: the raw range values of each\n"
    "beam, or each beam as an (x,y) point in the sensor's plane. Every byte of\n"
    "the listing is defined, so listings can be compared with archived ones.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME "scanlist-${PROJECT_VERSION}-win32")
  else()
    set(CPACK_PACKAGE_FILE_NAME "scanlist-${PROJECT_VERSION}-win64")
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # scanlist_1.0.0_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SCANLIST_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The shared libraries the binary links (libc6, libstdc++6, libgcc-s1),
  # with their versions, read by dpkg-shlibdeps from the binary itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
