# Fails unless the PE header of PROGRAM has the flag large address aware
# (IMAGE_FILE_LARGE_ADDRESS_AWARE, 0x0020) among its characteristics.
# Run with -DPROGRAM=... -DTOOL=objdump.
execute_process(COMMAND ${TOOL} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${PROGRAM}")
endif()
if(NOT dump MATCHES "Characteristics 0x[0-9a-fA-F]*")
  message(FATAL_ERROR "no characteristics in the header of ${PROGRAM}:\n${dump}")
endif()
string(REGEX MATCH "Characteristics 0x([0-9a-fA-F]+)" found "${dump}")
math(EXPR flags "0x${CMAKE_MATCH_1}")
math(EXPR aware "${flags} & 0x20")
if(aware EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} is not large address aware (characteristics 0x${CMAKE_MATCH_1})")
endif()
message(STATUS "${PROGRAM}: characteristics 0x${CMAKE_MATCH_1}, large address aware")
