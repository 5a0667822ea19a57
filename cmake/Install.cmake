# Installing Tiskel as a desktop program, its Debian package, and the checks of its desktop metadata.
#
#   cmake --install <build> [--prefix /usr]   the program, menu entry, icon and AppStream metainfo
#   make package                               a Release build in build-pkg packed by CPack into a .deb
include(GNUInstallDirs)

set(TISKEL_DESKTOP_FILE ${PROJECT_SOURCE_DIR}/resources/tiskel.desktop)
set(TISKEL_METAINFO_FILE ${PROJECT_SOURCE_DIR}/resources/tiskel.metainfo.xml)
set(TISKEL_APP_ICON ${PROJECT_SOURCE_DIR}/resources/icons/tiskel.svg)

install(TARGETS tiskel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The desktop entry's name is the one the program gives itself (QGuiApplication::desktopFileName),
# so window managers match the running window to its menu entry and icon.
install(FILES ${TISKEL_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TISKEL_APP_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${TISKEL_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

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
    "The tasks are kept in the file Link.dll in the folder the program is started from.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/tiskel")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6svg6, qt6-qpa-plugins, fonts-arphic-uming")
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

    # The component id is the desktop entry's name, "tiskel", as the running program reports it;
    # AppStream only recommends a reverse-DNS id there, so that one note is not a failure.
    set(TISKEL_APPSTREAM_OVERRIDES --override=cid-desktopapp-is-not-rdns=info)

    add_test(NAME validate-desktop COMMAND ${DESKTOP_FILE_VALIDATE} ${TISKEL_DESKTOP_FILE})
    add_test(NAME validate-metainfo
             COMMAND ${APPSTREAMCLI} validate --no-net ${TISKEL_APPSTREAM_OVERRIDES} ${TISKEL_METAINFO_FILE})
    # Installs into a scratch prefix and checks the tree as a whole: the metainfo's launchable
    # finds the desktop entry, and the entry's icon is in the theme.
    add_test(NAME validate-install-tree
             COMMAND ${CMAKE_COMMAND}
                     -DBUILD_DIR=${PROJECT_BINARY_DIR}
                     -DPREFIX=${PROJECT_BINARY_DIR}/install-check
                     -DAPPSTREAMCLI=${APPSTREAMCLI}
                     "-DOVERRIDES=${TISKEL_APPSTREAM_OVERRIDES}"
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckInstallTree.cmake)
    set_tests_properties(validate-desktop validate-metainfo validate-install-tree PROPERTIES TIMEOUT 120)
endif()
