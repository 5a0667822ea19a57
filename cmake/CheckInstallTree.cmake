# cmake -DBUILD_DIR=... -DPREFIX=... -DAPPSTREAMCLI=... -DDESKTOP_FILE_VALIDATE=... -P CheckInstallTree.cmake
#
# Installs the build into a scratch root as a package would (under /usr), checks that every file a
# desktop needs is where menus, icon themes, man and software centres look, and has the desktop
# entry and appstreamcli validate the installed tree as a whole, without overrides.
foreach(var BUILD_DIR PREFIX APPSTREAMCLI DESKTOP_FILE_VALIDATE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
set(ENV{DESTDIR} ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE result OUTPUT_QUIET)
unset(ENV{DESTDIR})
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(root ${PREFIX}/usr)
foreach(file
        bin/tiskel
        libexec/tiskel/tiskel-menu
        share/applications/tiskel.desktop
        share/icons/hicolor/scalable/apps/tiskel.svg
        share/metainfo/org.example.tiskel.metainfo.xml
        share/man/man1/tiskel.1.gz
        share/doc/tiskel/copyright
        share/doc/tiskel/changelog.gz)
    if(NOT EXISTS ${root}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
# The menu entry starts the installed launcher and shows the installed icon.
file(READ ${root}/share/applications/tiskel.desktop entry)
foreach(line "Exec=/usr/libexec/tiskel/tiskel-menu\n" "Icon=tiskel\n")
    string(FIND "${entry}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the desktop entry lacks ${line}")
    endif()
endforeach()

execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${root}/share/applications/tiskel.desktop RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate failed: ${result}")
endif()
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net --pedantic ${PREFIX} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate-tree failed: ${result}")
endif()
file(REMOVE_RECURSE ${PREFIX})
