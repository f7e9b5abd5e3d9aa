# The project's CMake helpers: one library a source folder, and the
# header-only libraries of the build machine.

# scanlist_folder_library(TARGET FOLDER
#                         [SOURCES file...] [PUBLIC target...] [PRIVATE target...])
#
# The static library of src/FOLDER. Its sources and headers include the
# headers of a folder as "FOLDER/name.h"; the include path a target gets
# shows only the folders it links: each folder library publishes a
# directory of the build tree that holds one entry, FOLDER, a link to
# src/FOLDER. An include of a folder the target does not link (PUBLIC
# where its headers include it, PRIVATE where only its sources do) then
# fails to build. SOURCES are relative to src/FOLDER. A second library of
# the same folder (the mcap export) shares the folder's directory.
function(scanlist_folder_library target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;PUBLIC;PRIVATE")
  set(source_dir ${PROJECT_SOURCE_DIR}/src/${folder})
  list(TRANSFORM arg_SOURCES PREPEND ${source_dir}/)
  add_library(${target} STATIC ${arg_SOURCES})
  set(stage ${PROJECT_BINARY_DIR}/folder-include/${folder})
  if(NOT IS_SYMLINK ${stage}/${folder})
    file(MAKE_DIRECTORY ${stage})
    file(CREATE_LINK ${source_dir} ${stage}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${stage}>)
  if(arg_PUBLIC)
    target_link_libraries(${target} PUBLIC ${arg_PUBLIC})
  endif()
  if(arg_PRIVATE)
    target_link_libraries(${target} PRIVATE ${arg_PRIVATE})
  endif()
  set_property(TARGET ${target} PROPERTY SCANLIST_FOLDER ${folder})
  set_property(GLOBAL APPEND PROPERTY SCANLIST_FOLDER_LIBRARIES ${target})
endfunction()

# A header-only library of the build machine (Debian packages), found by
# one of its headers ("nlohmann/json.hpp"). A cross build cannot be shown
# the build machine's /usr/include, so it gets a copy of that library's
# folder alone.
function(scanlist_header_library target header)
  find_path(header_root ${header} NO_CMAKE_FIND_ROOT_PATH NO_CACHE)
  if(NOT header_root)
    message(FATAL_ERROR "${header} not found: install its Debian package (scripts/install-deps.sh tool)")
  endif()
  if(CMAKE_CROSSCOMPILING)
    string(REGEX REPLACE "/.*" "" folder ${header})
    set(copy ${PROJECT_BINARY_DIR}/header-libraries)
    file(COPY ${header_root}/${folder} DESTINATION ${copy})
    set(header_root ${copy})
  endif()
  target_include_directories(${target} SYSTEM PRIVATE ${header_root})
endfunction()
