# What a deployer installs, and the release archives that scripts/package
# makes with CPack: on Windows a zip whose folder is the host's; on Linux a
# tarball and a .deb with the layout of cmake/InstallLayout.cmake.

# Installing and packaging build nothing: scripts/package builds the
# products first, so that CPack does not build the tests and benchmarks too.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The Windows import libraries are for linking against a DLL, which no
# deployment does.
set(products brixa_query qrydll brixa-host brixa-passwd)
if(NOT WIN32)
  # brixa-host's serve module, beside the query library.
  list(APPEND products brixa_serve)
endif()
install(TARGETS ${products}
        RUNTIME DESTINATION ${BRIXA_INSTALL_BIN_DIR}
        LIBRARY DESTINATION ${BRIXA_INSTALL_LIB_DIR}
        ARCHIVE DESTINATION lib COMPONENT development EXCLUDE_FROM_ALL)

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
if(WIN32)
  # Texts with Windows line ends.
  function(brixa_windows_text name text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_BINARY_DIR}/package/${name} "${text}")
  endfunction()
  # The sample configuration names its database in the ODBC form, the only
  # one of the Windows query library, with the driver's name as the Windows
  # demo registers it, and NoCreat=1 so that a mistyped path fails to connect
  # instead of opening a new empty database.
  file(READ ${PROJECT_SOURCE_DIR}/examples/if-config.xml sample)
  string(REPLACE "<dbname>sqlite:demo.db</dbname>"
                 "<dbname>odbc:DRIVER={SQLite3};Database=demo.db;NoCreat=1</dbname>" sample "${sample}")
  if(NOT sample MATCHES "<dbname>odbc:")
    message(FATAL_ERROR "examples/if-config.xml has no <dbname>sqlite:demo.db</dbname> to put in the ODBC form")
  endif()
  brixa_windows_text(if-config.xml "${sample}")
  file(READ ${packaging}/windows/DEPLOY.txt deploy)
  string(CONFIGURE "${deploy}" deploy @ONLY)
  brixa_windows_text(DEPLOY.txt "${deploy}")
  file(READ ${packaging}/copyright copyright)
  brixa_windows_text(COPYRIGHT.txt "${copyright}")
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  brixa_windows_text(README.txt "${readme}")
  file(READ ${PROJECT_SOURCE_DIR}/examples/demo.sql demo_sql)
  brixa_windows_text(demo.sql "${demo_sql}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/if-config.xml
               ${packaging}/windows/DEPLOY.txt ${packaging}/copyright ${PROJECT_SOURCE_DIR}/README.md
               ${PROJECT_SOURCE_DIR}/examples/demo.sql)
  install(FILES ${CMAKE_BINARY_DIR}/package/if-config.xml ${CMAKE_BINARY_DIR}/package/DEPLOY.txt
                ${CMAKE_BINARY_DIR}/package/COPYRIGHT.txt ${CMAKE_BINARY_DIR}/package/README.txt
                ${CMAKE_BINARY_DIR}/package/demo.sql
          DESTINATION ${BRIXA_INSTALL_DOC_DIR})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME brixa-query-${PROJECT_VERSION}-win32)
else()
  # Debian keeps the changelog compressed, without a time stamp in the gzip
  # header.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  execute_process(COMMAND gzip -9nc ${packaging}/changelog OUTPUT_FILE ${CMAKE_BINARY_DIR}/package/changelog.gz
                  COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packaging}/changelog)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/examples/if-config.xml
                ${packaging}/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
          DESTINATION ${BRIXA_INSTALL_DOC_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/demo.sql DESTINATION ${BRIXA_INSTALL_DOC_DIR}/examples)
  # What the README's links name, at the same places relative to it: the
  # manual, the query library's connection strings, the benchmark report and
  # the several-node example (whose unit is the package's own, in
  # lib/systemd/system, so the example's link to it stays out).
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${BRIXA_INSTALL_DOC_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/querylib/README.md DESTINATION ${BRIXA_INSTALL_DOC_DIR}/querylib)
  install(FILES ${PROJECT_SOURCE_DIR}/bench/REPORT.md DESTINATION ${BRIXA_INSTALL_DOC_DIR}/bench)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/deploy DESTINATION ${BRIXA_INSTALL_DOC_DIR}/examples
          PATTERN brixa-serve@.service EXCLUDE)
  include(${PROJECT_SOURCE_DIR}/cmake/ManPages.cmake)
  # serve's systemd unit names the .deb's paths (/usr/bin, the system user of
  # its maintainer scripts): it goes into the .deb alone, whose CPack run
  # installs every component, while the tarball's installs the products'.
  install(FILES ${packaging}/brixa-serve@.service DESTINATION lib/systemd/system COMPONENT systemd)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageGenerator.cmake)
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME brixa-query-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_PACKAGE_NAME brixa-query)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "brixa-query maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "query business function for the arbitrage server, with its host harness")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The plug-in brixa_query answers named queries over the back-office\n"
    "database as DATAPACKET XML. The package holds the plug-in, its query\n"
    "library (SQLite, PostgreSQL, ODBC), the host harness brixa-host (call,\n"
    "bench, serve over HTTP) and the password tool brixa-passwd.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The maintainer is also the signer of packaging/changelog.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "brixa-query maintainers <maintainers@brixa-query.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the products link (libsqlite3, OpenSSL for
# the serve module, the C++ runtime) as dpkg-shlibdeps finds them; the
# plug-in and the query library are the package's own. The query library
# loads libpq and the ODBC driver manager when a database needs them, which
# dpkg-shlibdeps cannot see: they are declared here, with adduser for the
# maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpq5, libodbc2, adduser")
# postinst makes the system user brixa-query that serve's unit runs as.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging}/debian/postinst ${packaging}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
