# Third-party code, all from Debian's packages.

find_package(Threads REQUIRED)

# Header-only packages lie in /usr/include, which a cross build must not see
# as a whole: each gets an include folder of its own in the build tree that
# links to just its headers.
function(brixa_header_package target path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing: run scripts/setup")
  endif()
  get_filename_component(name ${path} NAME)
  set(root ${CMAKE_BINARY_DIR}/third_party/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${path} ${root}/${name} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${root})
endfunction()

brixa_header_package(rapidxml /usr/include/rapidxml)
brixa_header_package(cli11 /usr/include/CLI)
brixa_header_package(boost /usr/include/boost)
brixa_header_package(nlohmann_json /usr/include/nlohmann)

# GoogleTest is built from Debian's sources so that both builds use the same
# code with the same compiler.
set(BRIXA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${BRIXA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
