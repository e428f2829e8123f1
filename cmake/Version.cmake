# The project's version has one place, project(... VERSION ...): the programs
# print it from a generated header, and on Windows every product carries it
# in its version resource.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/brixa/version.h @ONLY)
add_library(brixa_version INTERFACE)
target_include_directories(brixa_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# Compiles a VERSIONINFO resource for `target` with windres and links it in.
# windres runs on its own rather than as CMake's RC language, which would
# hand it the C++ compile options of the tree.
function(brixa_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(BRIXA_RC_FILE_TYPE VFT_APP)
  else()
    set(BRIXA_RC_FILE_TYPE VFT_DLL)
  endif()
  set(BRIXA_RC_DESCRIPTION "${description}")
  set(BRIXA_RC_TARGET ${target})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_version)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${base}.rc.in @ONLY)
  file(GENERATE OUTPUT ${base}.rc INPUT ${base}.rc.in)
  add_custom_command(OUTPUT ${base}.o
                     COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${base}.rc -o ${base}.o
                     DEPENDS ${base}.rc
                     COMMENT "Version resource of ${target}"
                     VERBATIM)
  target_sources(${target} PRIVATE ${base}.o)
endfunction()
