# Installing Tiskel as a desktop program, its Debian package, and the checks of its desktop metadata.
#
#   cmake --install <build> [--prefix /usr]   the program, its menu entry and launcher, icon, AppStream
#                                              metainfo, man page, licence and changelog
#   make package                               a Release build in build-pkg packed by CPack into a .deb,
#                                              then checked by lintian and appstreamcli (tools/check-package.sh)
include(GNUInstallDirs)

set(TISKEL_DESKTOP_IN ${PROJECT_SOURCE_DIR}/resources/tiskel.desktop.in)
set(TISKEL_METAINFO_FILE ${PROJECT_SOURCE_DIR}/resources/org.example.tiskel.metainfo.xml)
set(TISKEL_APP_ICON ${PROJECT_SOURCE_DIR}/resources/icons/tiskel.svg)
set(TISKEL_MAN_PAGE ${PROJECT_SOURCE_DIR}/resources/tiskel.1)
set(TISKEL_CHANGELOG ${PROJECT_SOURCE_DIR}/resources/debian/changelog)
set(TISKEL_COPYRIGHT ${PROJECT_SOURCE_DIR}/resources/debian/copyright)
set(TISKEL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tiskel)
set(TISKEL_LAUNCHER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/tiskel)

# The project's version is the one version number: the newest entries of the changelog and of the
# metainfo's releases must name it.
file(STRINGS ${TISKEL_CHANGELOG} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^tiskel \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "resources/debian/changelog begins with '${changelog_head}', not version ${PROJECT_VERSION}")
endif()
file(READ ${TISKEL_METAINFO_FILE} metainfo)
if(NOT metainfo MATCHES "<releases>[ \n]*<release version=\"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "the newest release of ${TISKEL_METAINFO_FILE} is not version ${PROJECT_VERSION}")
endif()

install(TARGETS tiskel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
    return()
endif()

# ---- The rest is for Linux desktops: menu entry, launcher, metadata, man page, Debian package ----

# Bind every symbol at start-up, so the relocations can be made read-only (Debian's hardening).
target_link_options(tiskel PRIVATE "LINKER:-z,relro" "LINKER:-z,now")
# A stripped program keeps no compiler notes either.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tiskel\"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
")

# The menu entry starts the launcher, which starts Tiskel in the user's data folder. The launcher finds
# the program by its place relative to its own; the entry names the launcher by its installed path.
file(RELATIVE_PATH TISKEL_BIN_FROM_LAUNCHER /prefix/${TISKEL_LAUNCHER_DIR} /prefix/${CMAKE_INSTALL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/resources/tiskel-menu.in ${PROJECT_BINARY_DIR}/tiskel-menu @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/tiskel-menu DESTINATION ${TISKEL_LAUNCHER_DIR})
install(CODE "
    set(TISKEL_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${TISKEL_LAUNCHER_DIR}/tiskel-menu\")
    set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/tiskel.desktop\")
    message(STATUS \"Installing: \${entry}\")
    configure_file(\"${TISKEL_DESKTOP_IN}\" \"\${entry}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")
")
install(FILES ${TISKEL_APP_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${TISKEL_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The man page and the changelog, compressed as Debian keeps them (no name or time stamp in the gzip header).
foreach(doc IN ITEMS TISKEL_MAN_PAGE TISKEL_CHANGELOG)
    get_filename_component(name ${${doc}} NAME)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${${doc}} ${PROJECT_BINARY_DIR}/${name}
                       COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/${name}
                       DEPENDS ${${doc}} VERBATIM)
    list(APPEND TISKEL_COMPRESSED_DOCS ${PROJECT_BINARY_DIR}/${name}.gz)
endforeach()
add_custom_target(tiskel_docs ALL DEPENDS ${TISKEL_COMPRESSED_DOCS})
install(FILES ${PROJECT_BINARY_DIR}/tiskel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${TISKEL_COPYRIGHT} DESTINATION ${TISKEL_DOC_DIR})

# Debian package. dpkg-shlibdeps finds the libraries the binary links (libqt6widgets6, libqt6gui6,
# libqt6sql6, libqt6core6, libc6, libstdc++6); what the program loads at run time (the SQLite
# driver, the SVG icon and image plugins, the platform plugins) and the Song-style face that the
# task rows are painted in are named here, since no linker records them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tiskel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tiskel")
set(CPACK_PACKAGE_CONTACT "Tiskel developers <tiskel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small to-do list with a Chinese interface")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tiskel keeps a short list of tasks in one small window: add, rename, tick off\n"
    "and clear finished tasks, order the list and pin the window above all others.\n"
    "Started from the menu, it keeps its tasks in ~/.local/share/tiskel; started\n"
    "from a terminal, in the file Link.dll of the current folder.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/tiskel")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libpq5 by name: the program loads it at run time (sync/LibPqLoader.cpp), so no library it links names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-sqlite, libqt6svg6, qt6-qpa-plugins, fonts-arphic-uming, qt6-translations-l10n, libpq5")
# A list kept on a PostgreSQL server ("Link.server") needs Qt's PostgreSQL driver.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The desktop entry and the metainfo must pass the checks that menus and software centres apply.
if(BUILD_TESTING)
    find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
    find_program(APPSTREAMCLI appstreamcli)
    # A missing tool fails the test by its name; tools/install-deps.sh installs both.
    if(NOT DESKTOP_FILE_VALIDATE)
        set(DESKTOP_FILE_VALIDATE desktop-file-validate)
    endif()
    if(NOT APPSTREAMCLI)
        set(APPSTREAMCLI appstreamcli)
    endif()

    add_test(NAME validate-metainfo COMMAND ${APPSTREAMCLI} validate --no-net --pedantic ${TISKEL_METAINFO_FILE})
    # Installs into a scratch prefix and checks the tree as a whole: every file is in place, the
    # desktop entry is valid and starts the launcher, the metainfo's launchable finds the entry, and
    # the entry's icon is in the theme.
    add_test(NAME validate-install-tree
             COMMAND ${CMAKE_COMMAND}
                     -DBUILD_DIR=${PROJECT_BINARY_DIR}
                     -DPREFIX=${PROJECT_BINARY_DIR}/install-check
                     -DAPPSTREAMCLI=${APPSTREAMCLI}
                     -DDESKTOP_FILE_VALIDATE=${DESKTOP_FILE_VALIDATE}
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckInstallTree.cmake)
    # The menu's launcher, run from an installed tree: the tasks land in the data folder.
    add_test(NAME launcher COMMAND ${PROJECT_SOURCE_DIR}/tests/launcher.sh ${PROJECT_BINARY_DIR})
    set_tests_properties(validate-metainfo validate-install-tree launcher PROPERTIES TIMEOUT 120)
    # Like the end-to-end scripts of tests/, they check the installed whole, once per CI run (.ci/run).
    set_tests_properties(validate-metainfo validate-install-tree launcher PROPERTIES LABELS end-to-end)
endif()
