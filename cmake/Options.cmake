# Build settings of the project. The calling conventions are facts of the real
# host and query library on 32-bit Windows; the harness and the scripted query
# library follow the same settings so that a mismatch fails a test.
option(BRIXA_WERROR "Treat compiler warnings as errors" OFF)
option(BRIXA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(BRIXA_TSAN "Build with ThreadSanitizer (excludes BRIXA_SANITIZE)" OFF)

set(BRIXA_EXPORT_CALL "stdcall" CACHE STRING "Calling convention of the plug-in's exports on 32-bit Windows (stdcall or cdecl)")
set(BRIXA_HOST_CALL "stdcall" CACHE STRING "Calling convention of the host objects' operations on 32-bit Windows (stdcall or thiscall)")
set(BRIXA_QUERYLIB_CALL "stdcall" CACHE STRING "Calling convention of the query library's entry points on 32-bit Windows (stdcall or cdecl)")
set_property(CACHE BRIXA_EXPORT_CALL PROPERTY STRINGS stdcall cdecl)
set_property(CACHE BRIXA_HOST_CALL PROPERTY STRINGS stdcall thiscall)
set_property(CACHE BRIXA_QUERYLIB_CALL PROPERTY STRINGS stdcall cdecl)

set(BRIXA_DEFAULT_ENCRYPT_KEY "QuIlTeDrOvEs" CACHE STRING "Key text of the password cipher when if-config.xml gives none (at most 15 bytes)")
