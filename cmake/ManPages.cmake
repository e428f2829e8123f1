# The manual pages of brixa-host and brixa-passwd, made by help2man from the
# programs' own --help (and each command's) after they are built, so that the
# pages say what the programs say, with the sections no --help holds from
# packaging/man/PROGRAM.h2m; and if-config.xml(5), written by hand. Linux
# only; installed compressed, as Debian keeps them.
find_program(BRIXA_HELP2MAN help2man REQUIRED)
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_sources ${PROJECT_SOURCE_DIR}/packaging/man)

# brixa_man_page(PROGRAM "WHAT IT IS" COMMAND...)
function(brixa_man_page program summary)
  set(page ${man_dir}/${program}.1.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${BRIXA_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}>
            -DSUMMARY=${summary} -DVERSION=${PROJECT_VERSION} "-DCOMMANDS=${ARGN}"
            -DSECTIONS=${man_sources}/${program}.h2m -DOUTPUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake ${man_sources}/${program}.h2m
    COMMENT "Making the manual page of ${program}"
    VERBATIM)
  list(APPEND pages ${page})
  set(pages ${pages} PARENT_SCOPE)
endfunction()

brixa_man_page(brixa-host "host harness of the brixa_query plug-in" info check call bench templates serve)
brixa_man_page(brixa-passwd "password cipher of the brixa_query plug-in" encrypt decrypt)
set(config_page ${man_dir}/if-config.xml.5.gz)
add_custom_command(
  OUTPUT ${config_page}
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${man_sources}/if-config.xml.5 ${config_page}
  DEPENDS ${man_sources}/if-config.xml.5
  COMMENT "Compressing the manual page of if-config.xml"
  VERBATIM)
add_custom_target(brixa_man_pages ALL DEPENDS ${pages} ${config_page})
install(FILES ${pages} DESTINATION ${BRIXA_INSTALL_MAN_DIR}/man1)
install(FILES ${config_page} DESTINATION ${BRIXA_INSTALL_MAN_DIR}/man5)
