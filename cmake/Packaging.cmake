# Installation and packages: the Debian package of tesmar on Linux, the
# release zip of the dialog program on Windows.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME tesmar)
set(CPACK_PACKAGE_VENDOR Corbesk)
set(CPACK_PACKAGE_CONTACT "Corbesk <tesmar@example.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch renamer for the entries of one directory")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.example.com/tesmar")
set(CPACK_STRIP_FILES ON)

if(NOT WIN32)
  set(tesmar_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tesmar)
  set(dist_dir ${PROJECT_SOURCE_DIR}/dist)
  set(packaging_dir ${CMAKE_BINARY_DIR}/packaging)

  configure_file(${dist_dir}/changelog.in ${packaging_dir}/changelog @ONLY)
  configure_file(${dist_dir}/tesmar.1.in ${packaging_dir}/tesmar.1 @ONLY)
  add_custom_command(
    OUTPUT ${packaging_dir}/tesmar.1.gz ${packaging_dir}/changelog.gz
    COMMAND gzip -9n -c ${packaging_dir}/tesmar.1 > ${packaging_dir}/tesmar.1.gz
    COMMAND gzip -9n -c ${packaging_dir}/changelog > ${packaging_dir}/changelog.gz
    DEPENDS ${packaging_dir}/tesmar.1 ${packaging_dir}/changelog
    VERBATIM)
  add_custom_target(tesmar_compressed_docs ALL
    DEPENDS ${packaging_dir}/tesmar.1.gz ${packaging_dir}/changelog.gz)
  # Installing tesmar installs these too: a build of tesmar alone
  # (--target tesmar) must leave cpack and cmake --install nothing missing.
  add_dependencies(tesmar tesmar_compressed_docs)

  install(TARGETS tesmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${packaging_dir}/tesmar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${dist_dir}/tesmar.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tesmar)
  install(FILES ${dist_dir}/tesmar.zsh-completion
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions RENAME _tesmar)
  install(FILES ${dist_dir}/tesmar.fish DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${dist_dir}/copyright DESTINATION ${tesmar_docdir})
  # The pictures that README.md shows, where its links look for them.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/dialog.png ${PROJECT_SOURCE_DIR}/docs/benchmark.png
          DESTINATION ${tesmar_docdir}/docs)
  install(FILES ${packaging_dir}/changelog.gz DESTINATION ${tesmar_docdir})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME tesmar)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corbesk <tesmar@example.com>")
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tesmar renames every entry of one directory in one run: it puts a text\n"
    "before or after each base name, replaces a text, limits the run to one\n"
    "extension and changes letter case. It checks the whole plan before the\n"
    "first rename, never replaces an existing entry and never moves anything\n"
    "out of the directory.")
elseif(TARGET Tesmar)
  install(TARGETS Tesmar RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/dist/README.zh-CN.txt ${CMAKE_BINARY_DIR}/packaging/说明.txt @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/说明.txt DESTINATION .)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(windows_arch win32)
  else()
    set(windows_arch win64)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Tesmar-${PROJECT_VERSION}-${windows_arch})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()

include(CPack)
