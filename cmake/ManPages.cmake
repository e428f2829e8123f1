# The manual pages of brixa-host and brixa-passwd, made by help2man from the
# programs' own --help (and each command's) after they are built, so that the
# pages say what the programs say. Linux only; installed compressed, as
# Debian keeps them.
find_program(BRIXA_HELP2MAN help2man REQUIRED)
set(man_dir ${CMAKE_BINARY_DIR}/man)

# brixa_man_page(PROGRAM "WHAT IT IS" COMMAND...)
function(brixa_man_page program summary)
  set(page ${man_dir}/${program}.1.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${BRIXA_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}>
            -DSUMMARY=${summary} -DVERSION=${PROJECT_VERSION} "-DCOMMANDS=${ARGN}" -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake
    COMMENT "Making the manual page of ${program}"
    VERBATIM)
  list(APPEND pages ${page})
  set(pages ${pages} PARENT_SCOPE)
endfunction()

brixa_man_page(brixa-host "host harness of the brixa_query plug-in" info call bench templates serve)
brixa_man_page(brixa-passwd "password cipher of the brixa_query plug-in" encrypt decrypt)
add_custom_target(brixa_man_pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION ${BRIXA_INSTALL_MAN_DIR}/man1)
