# The Debian package: `cpack -G DEB` in a build folder (scripts/package.sh) makes
# talvane_<version>_<arch>.deb from the install rules of the utility and the local server.
# Everything it installs lives under /usr; the user's configuration, token and log live in the
# home folder, so the package has no maintainer scripts and its removal leaves them alone.
set(TALVANE_PACKAGE_MAINTAINER "Talvane developers <talvane@${TALVANE_UPDATE_HOST}>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")

# Debian looks for a package's documents and copyright under /usr/share/doc/<package>.
set(package_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/talvane)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${package_doc_dir})

# A package carries its changelog, compressed as gzip -9n makes it (no name or time inside, so
# the same source gives the same file). Its date follows SOURCE_DATE_EPOCH when that is set.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
               ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
find_program(TALVANE_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${TALVANE_GZIP} -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the package's changelog"
  VERBATIM)
add_custom_target(talvane-package-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${package_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hold-to-talk dictation into any application")
# Lines of at most 80 characters and an empty line between paragraphs, as Debian shows them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Hold one key, speak and let go: Talvane records the microphone, has the\n"
  "speech transcribed and pastes the text into the application that was in\n"
  "front. A small overlay shows when it listens and what became of the text,\n"
  "and an optional click marks each recording.\n"
  "\n"
  "The package holds the utility (talvane-helper, Talvane in the applications\n"
  "menu) and talvane-server, a local transcription server built on\n"
  "PocketSphinx that the utility starts and stops itself, so dictation works on\n"
  "this computer with no other set-up. The utility can also use a transcription\n"
  "server elsewhere on the network. It needs an X11 session and PulseAudio (or\n"
  "the PulseAudio service of PipeWire).")
set(CPACK_PACKAGE_CONTACT ${TALVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TALVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${TALVANE_UPDATE_HOST}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the binaries link come from dpkg-shlibdeps; what they load or read at run time
# is named here: the English speech model of the server and Qt's SVG plugin for the icon.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us, libqt6svg6")
set(CPACK_STRIP_FILES ON)
# Debian wants root-owned 0755 folders whatever the umask of whoever builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
