# The MCAP export: the container writer, the LaserScan message, the
# recording of a run of scans and scantool's mcap format, on the core.
# zlib gives the CRC-32, zstd and LZ4 compress the chunks. Where one of
# them is missing there is no mcap format, so every build that has it
# writes the same files.
#
# The Windows cross builds take zlib from Debian's libz-mingw-w64-dev (its
# static library: the programs need no DLL of it) and zstd and LZ4 from
# BUILD/mingw-compressors, built from Debian's sources of the host's own
# versions by scripts/mingw-compressors.sh.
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
  if(NOT SCANLIST_ZSTD_LIBRARY OR NOT SCANLIST_LZ4_LIBRARY)
    message(STATUS "no zstd and LZ4 in ${SCANLIST_MINGW_COMPRESSORS}: "
                   "run scripts/mingw-compressors.sh for the mcap export")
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

add_library(scanlist_mcap STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mcap_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/laser_scan_cdr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcap_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcap_format.cpp
)
target_include_directories(scanlist_mcap PRIVATE ${SCANLIST_ZSTD_INCLUDE} ${SCANLIST_LZ4_INCLUDE})
target_link_libraries(scanlist_mcap
  PUBLIC scanlist_core
  PRIVATE ZLIB::ZLIB ${SCANLIST_ZSTD_LIBRARY} ${SCANLIST_LZ4_LIBRARY})
# Whoever links it has the mcap export format.
target_compile_definitions(scanlist_mcap PUBLIC SCANLIST_HAVE_MCAP=1
                           PRIVATE SCANLIST_VERSION="${PROJECT_VERSION}")

# Its tests (GoogleTest, found by the root list before this one).
if(SCANLIST_TESTS AND GTest_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/tests/mcap/CMakeLists.txt)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/mcap ${PROJECT_BINARY_DIR}/tests/mcap)
endif()

# The writer's fuzz target (fuzz/fuzz_mcap.cpp), built as the others are:
# the core compiled for the fuzzer, the writer and the tests' reader too.
if(SCANLIST_FUZZ AND TARGET scanlist_core_fuzz)
  add_executable(fuzz_mcap
    ${PROJECT_SOURCE_DIR}/fuzz/fuzz_mcap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mcap_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/laser_scan_cdr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mcap_export.cpp
    ${PROJECT_SOURCE_DIR}/tests/mcap/mcap_walker.cpp
  )
  target_compile_options(fuzz_mcap PRIVATE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -g)
  target_link_options(fuzz_mcap PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(fuzz_mcap PRIVATE ${SCANLIST_ZSTD_INCLUDE} ${SCANLIST_LZ4_INCLUDE}
                             ${PROJECT_SOURCE_DIR}/tests/mcap)
  target_link_libraries(fuzz_mcap PRIVATE scanlist_core_fuzz ZLIB::ZLIB ${SCANLIST_ZSTD_LIBRARY}
                        ${SCANLIST_LZ4_LIBRARY})
  set_target_properties(fuzz_mcap PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endif()
