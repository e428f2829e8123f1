# Compile options shared by every target of the tree. The presets set
# BRIXA_WERROR, so a developer's build refuses what CI refuses; a build
# outside the presets (a distribution's, another compiler) keeps warnings.

add_compile_options(-Wall -Wextra -Wshadow)
if(BRIXA_WERROR)
  add_compile_options(-Werror)
endif()

if(BRIXA_SANITIZE)
  # Host objects are tables of operations made outside our C++ runtime, with
  # no type information behind them: the vptr check cannot apply to them.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(BRIXA_TSAN)
  if(BRIXA_SANITIZE)
    message(FATAL_ERROR "BRIXA_TSAN and BRIXA_SANITIZE cannot be combined: ThreadSanitizer excludes AddressSanitizer")
  endif()
  # GCC warns that ThreadSanitizer does not model std::atomic_thread_fence,
  # which Boost.Asio's handlers use in serve; the project's own code orders
  # its threads with mutexes and atomics alone, which it does model.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # brixa_query.dll and the test programs need no DLL beyond the system's.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# The calling-convention macros: one setting each, empty outside 32-bit Windows.
function(brixa_calling_convention_definitions target)
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_definitions(${target} PUBLIC
      "BRIXA_EXPORT_CALL=__${BRIXA_EXPORT_CALL}"
      "BRIXA_HOST_CALL=__${BRIXA_HOST_CALL}"
      "BRIXA_QUERYLIB_CALL=__${BRIXA_QUERYLIB_CALL}")
  else()
    target_compile_definitions(${target} PUBLIC
      BRIXA_EXPORT_CALL= BRIXA_HOST_CALL= BRIXA_QUERYLIB_CALL=)
  endif()
endfunction()

# Texts of the plug-in and its tests are GBK in the binary: sources are UTF-8.
function(brixa_gbk_texts target)
  target_compile_options(${target} PRIVATE -finput-charset=UTF-8 -fexec-charset=GBK)
endfunction()

# Registers a GoogleTest program with CTest: one test per case on Linux, one
# test per program under Wine, where every start of a program costs seconds.
function(brixa_add_gtest target)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    set_tests_properties(${target} PROPERTIES TIMEOUT 600)
  else()
    include(GoogleTest)
    gtest_discover_tests(${target} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 ENVIRONMENT LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/bin)
  endif()
endfunction()

# Puts the label "concurrency" on GoogleTest cases of the current folder that
# brixa_add_gtest discovers, so that the tsan preset runs them (ctest -L
# concurrency). Discovered cases exist only when ctest runs, so the label is
# set from a file that ctest reads after them. Under Wine a program is one
# test, so there is nothing to label. Names may hold spaces (a value-
# parameterized case ends in "  # GetParam() = VALUE").
function(brixa_concurrency_tests)
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(names "")
  foreach(name IN LISTS ARGN)
    string(APPEND names " [=[${name}]=]")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/concurrency_labels.cmake)
  file(WRITE ${file} "set_tests_properties(${names} PROPERTIES LABELS concurrency)\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# GoogleTest's INSTANTIATE_TEST_SUITE_P wraps a table's name generator in a
# function whose parameter is named `info`, as the generators' own parameter
# is: the folders of test cases turn off -Wshadow, which finds nothing else
# there.
macro(brixa_test_cases_allow_shadow)
  add_compile_options(-Wno-shadow)
endmacro()
