# Fails when a library imports one of the names in FORBIDDEN (a ;-list).
# Run with -DLIBRARY=... -DFORBIDDEN=... -DTOOL=nm|objdump: nm lists the
# undefined dynamic symbols of an ELF file, objdump -p the import tables of
# a PE file.
cmake_policy(SET CMP0057 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/captured_lines.cmake)
if(TOOL MATCHES "objdump")
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  # Each imported name stands on a line "HINT/ORDINAL-ADDRESS  HINT  NAME"
  # below a "DLL Name:" line, before the export table.
  string(REGEX REPLACE "The Export Tables.*" "" dump "${dump}")
  set(pattern "^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@]*)$")
else()
  execute_process(COMMAND ${TOOL} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  set(pattern "^[ \t]+[UVw][ \t]+([^ @]+)")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()
brixa_captured_lines(imports "${dump}" "${pattern}")
if(NOT imports)
  message(FATAL_ERROR "no imports read from ${LIBRARY}")
endif()
set(found "")
foreach(name IN LISTS FORBIDDEN)
  if(name IN_LIST imports)
    list(APPEND found "${name}")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${LIBRARY} imports ${found}")
endif()
list(LENGTH imports count)
message(STATUS "${LIBRARY}: ${count} imports, none of ${FORBIDDEN}")
