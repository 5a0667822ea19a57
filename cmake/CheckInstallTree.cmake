# cmake -DBUILD_DIR=... -DPREFIX=... -DAPPSTREAMCLI=... [-DOVERRIDES=...] -P CheckInstallTree.cmake
#
# Installs the build into a scratch root as a package would (under /usr), checks that every file a
# desktop needs is where menus, icon themes and software centres look, and has appstreamcli
# validate the installed tree as a whole.
foreach(var BUILD_DIR PREFIX APPSTREAMCLI)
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
        share/applications/tiskel.desktop
        share/icons/hicolor/scalable/apps/tiskel.svg
        share/metainfo/tiskel.metainfo.xml)
    if(NOT EXISTS ${root}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
# The menu entry starts the installed program by name and shows the installed icon.
file(READ ${root}/share/applications/tiskel.desktop entry)
foreach(line "Exec=tiskel\n" "Icon=tiskel\n")
    string(FIND "${entry}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the desktop entry lacks ${line}")
    endif()
endforeach()

separate_arguments(overrides UNIX_COMMAND "${OVERRIDES}")
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net ${overrides} ${PREFIX}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate-tree failed: ${result}")
endif()
file(REMOVE_RECURSE ${PREFIX})
