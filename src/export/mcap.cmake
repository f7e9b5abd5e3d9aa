# The MCAP export: the container writer, the LaserScan message and the
# recording of a run of scans, on the core alone (scantool's mcap format,
# mcap_format.cpp, is the export library's, which links this one).
# zlib gives the CRC-32, zstd and LZ4 compress the chunks. Where one of
# them is missing there is no mcap format, so every build that has it
# writes the same files.
#
# The Windows cross builds take zlib from Debian's libz-mingw-w64-dev (its
# static library: the programs need no DLL of it) and zstd, LZ4 and
# bzip2 from BUILD/mingw-compressors, built from Debian's sources of the
# host's own versions by scripts/mingw-compressors.sh.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  find_library(ZLIB_LIBRARY NAMES libz.a)
  set(SCANLIST_MINGW_COMPRESSORS ${PROJECT_BINARY_DIR}/mingw-compressors)
  find_path(SCANLIST_ZSTD_INCLUDE zstd.h PATHS ${SCANLIST_MINGW_COMPRESSORS}/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(SCANLIST_ZSTD_LIBRARY libzstd.a PATHS ${SCANLIST_MINGW_COMPRESSORS}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_path(SCANLIST_LZ4_INCLUDE lz4frame.h PATHS ${SCANLIST_MINGW_COMPRESSORS}/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(SCANLIST_LZ4_LIBRARY liblz4.a PATHS ${SCANLIST_MINGW_COMPRESSORS}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  # FindBZip2 takes these as found.
  find_path(BZIP2_INCLUDE_DIR bzlib.h PATHS ${SCANLIST_MINGW_COMPRESSORS}/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(BZIP2_LIBRARY_RELEASE libbz2.a PATHS ${SCANLIST_MINGW_COMPRESSORS}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT SCANLIST_ZSTD_LIBRARY OR NOT SCANLIST_LZ4_LIBRARY OR NOT BZIP2_LIBRARY_RELEASE)
    message(STATUS "no zstd, LZ4 and bzip2 in ${SCANLIST_MINGW_COMPRESSORS}: "
                   "run scripts/mingw-compressors.sh for the mcap and bag exports")
  endif()
endif()
find_package(ZLIB)
find_path(SCANLIST_ZSTD_INCLUDE zstd.h)
find_library(SCANLIST_ZSTD_LIBRARY zstd)
find_path(SCANLIST_LZ4_INCLUDE lz4frame.h)
find_library(SCANLIST_LZ4_LIBRARY lz4)
if(NOT (ZLIB_FOUND AND SCANLIST_ZSTD_INCLUDE AND SCANLIST_ZSTD_LIBRARY AND SCANLIST_LZ4_INCLUDE
        AND SCANLIST_LZ4_LIBRARY))
  message(STATUS "zlib, zstd or LZ4 not found (zlib1g-dev libzstd-dev liblz4-dev): no mcap export")
  return()
endif()

scanlist_folder_library(scanlist_mcap export
  SOURCES
    mcap_writer.cpp
    laser_scan_cdr.cpp
    tf_message_cdr.cpp
    laser_projection.cpp
    point_cloud2_cdr.cpp
    mcap_export.cpp
  PUBLIC scanlist_output scanlist_scan scanlist_platform
  PRIVATE ZLIB::ZLIB ${SCANLIST_ZSTD_LIBRARY} ${SCANLIST_LZ4_LIBRARY})
target_include_directories(scanlist_mcap PRIVATE ${SCANLIST_ZSTD_INCLUDE} ${SCANLIST_LZ4_INCLUDE})
# Whoever links it has the mcap export format.
target_compile_definitions(scanlist_mcap PUBLIC SCANLIST_HAVE_MCAP=1)

# The ROS 1 bag, where libbzip2 is found (libbz2-dev): its messages and
# writer here, its format with the others.
find_package(BZip2)
if(BZIP2_FOUND)
  target_sources(scanlist_mcap PRIVATE ros1_messages.cpp ros1_bag.cpp)
  target_link_libraries(scanlist_mcap PRIVATE BZip2::BZip2)
  target_compile_definitions(scanlist_mcap PUBLIC SCANLIST_HAVE_BAG=1)
else()
  message(STATUS "libbzip2 not found (libbz2-dev): no bag export")
endif()
