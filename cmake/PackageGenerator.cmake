# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE). The tarball
# unpacks anywhere: it takes the files installed without a component, not
# the .deb's systemd unit.
if(CPACK_GENERATOR STREQUAL "TGZ")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_folder)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 project_name)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${build_folder};${project_name};Unspecified;/")
endif()
