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

# Manual pages, made from the programs' own --help so that they cannot drift from it, and
# compressed as the changelog is. help2man's date follows SOURCE_DATE_EPOCH too.
find_program(TALVANE_HELP2MAN help2man REQUIRED)
set(manual_pages "")
foreach(program talvane-helper talvane-server)
  if(NOT TARGET ${program})
    continue()
  endif()
  if(program STREQUAL "talvane-helper")
    set(summary "hold-to-talk dictation into any application")
  else()
    set(summary "local speech transcription server for talvane-helper")
  endif()
  set(extra ${PROJECT_SOURCE_DIR}/packaging/debian/${program}.h2m)
  set(page ${CMAKE_BINARY_DIR}/packaging/${program}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${TALVANE_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
            --name=${summary} --include=${extra} --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${TALVANE_GZIP} -9nf ${page}
    DEPENDS ${program} ${extra}
    COMMENT "Making the manual page of ${program}"
    VERBATIM)
  list(APPEND manual_pages ${page}.gz)
endforeach()
add_custom_target(talvane-manual-pages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
  "server elsewhere on the network.\n"
  "\n"
  "It works in X11 and Wayland sessions. In a Wayland session it draws through\n"
  "Qt's Wayland plug-in, pastes with wtype and sets the clipboard with wl-copy;\n"
  "where the compositor hears no global keys, the desktop's key bindings run\n"
  "talvane-helper --start and --stop. The microphone is read through a\n"
  "PulseAudio sound server: PulseAudio itself or PipeWire's pipewire-pulse.")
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
# Without these it still runs, with less: a sound server for the microphone (a minimal system
# has none), and for a Wayland session Qt's plug-in (else XWayland), the paste keys and the
# clipboard (else the text is only copied).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, qt6-wayland, wtype, wl-clipboard")
# Stripped of symbols and of the compilers' .comment notes, which only tell how it was built.
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/drop_comment_sections.cmake)
set(CPACK_TALVANE_OBJCOPY ${CMAKE_OBJCOPY})
# Debian wants root-owned 0755 folders whatever the umask of whoever builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
