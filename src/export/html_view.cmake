# scantool view's HTML player (html_view.*), where zlib is found: the page
# embeds its ranges in zlib's format. The page itself (html_view_page.html)
# becomes a C++ string at configure time, again whenever it changes.
#
# A Windows cross build links zlib's static library (Debian's
# libz-mingw-w64-dev has both), so the programs need no DLL of it.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  find_library(ZLIB_LIBRARY NAMES libz.a)
endif()
find_package(ZLIB)
if(NOT ZLIB_FOUND)
  message(STATUS "zlib not found (zlib1g-dev): no html view")
  return()
endif()

set(page ${CMAKE_CURRENT_LIST_DIR}/html_view_page.html)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
file(READ ${page} HTML_VIEW_PAGE)
if(HTML_VIEW_PAGE MATCHES "\\)scanlist_page\"")
  message(FATAL_ERROR "html_view_page.html holds the raw string's closing delimiter")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/html_view_page.cpp.in
               ${PROJECT_BINARY_DIR}/generated/html_view_page.cpp @ONLY)

target_sources(scanlist_export PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/html_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/segmented_deflate.cpp
  ${PROJECT_BINARY_DIR}/generated/html_view_page.cpp)
target_link_libraries(scanlist_export PRIVATE ZLIB::ZLIB)
# Whoever links it has the html view.
target_compile_definitions(scanlist_export PUBLIC SCANLIST_HAVE_HTML=1)
