# Where the installed products lie, relative to the install prefix. Windows:
# everything in one folder, the host's. Linux: the tools in bin/, the plug-in
# and the query library in a private folder, found by the tools through
# paths relative to their own folder, so that the tree works wherever it is
# unpacked.
if(WIN32)
  set(BRIXA_INSTALL_BIN_DIR .)
  set(BRIXA_INSTALL_LIB_DIR .)
  set(BRIXA_INSTALL_DOC_DIR .)
else()
  set(BRIXA_INSTALL_BIN_DIR bin)
  set(BRIXA_INSTALL_LIB_DIR lib/brixa-query)
  set(BRIXA_INSTALL_DOC_DIR share/doc/brixa-query)
  set(BRIXA_INSTALL_MAN_DIR share/man)
  file(RELATIVE_PATH BRIXA_LIB_DIR_FROM_BIN /${BRIXA_INSTALL_BIN_DIR} /${BRIXA_INSTALL_LIB_DIR})
endif()
