# The Windows build: the icons as PNG renderings of the SVG files (this build carries no SVG module), the
# program's .ico and version resource, and the folder that runs on a Windows PC as it is.
#
#   cmake --install <build> --prefix <folder>   lays out the program with the Qt, SQLite and run-time DLLs it loads
#
# `make windows` (tools/windows/build.sh) cross-builds it from Linux; on Windows, see the README.

# ---- The icons, rendered when the program is built by a tool built for the build machine ----
# Cross-building, the tool is built with the build machine's Qt; building natively, with the same Qt when it
# has the SVG module (TISKEL_RENDER_ICONS names a ready one).
set(TISKEL_RENDER_ICONS "" CACHE FILEPATH "A ready render-icons tool (tools/windows/render-icons)")
if(TISKEL_RENDER_ICONS)
    set(render_icons ${TISKEL_RENDER_ICONS})
    set(render_icons_target "")
else()
    include(ExternalProject)
    set(host_args "")
    if(CMAKE_CROSSCOMPILING AND QT_HOST_PATH)
        # The host's own compiler and Qt: nothing of the cross toolchain reaches the tool.
        list(APPEND host_args -DCMAKE_PREFIX_PATH=${QT_HOST_PATH})
    else()
        list(APPEND host_args -DCMAKE_PREFIX_PATH=${QT6_INSTALL_PREFIX} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
    endif()
    ExternalProject_Add(render_icons_tool
        SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/windows/render-icons
        BINARY_DIR ${CMAKE_BINARY_DIR}/render-icons
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release ${host_args}
        INSTALL_COMMAND ""
        BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/render-icons/render-icons${CMAKE_HOST_EXECUTABLE_SUFFIX})
    set(render_icons ${CMAKE_BINARY_DIR}/render-icons/render-icons${CMAKE_HOST_EXECUTABLE_SUFFIX})
    set(render_icons_target render_icons_tool)
endif()

# The list and toolbar pictures are painted at 16 x 16: 1x, 1.5x and 2x. The program's icon also at the sizes
# the title bar, the task bar and Explorer ask for.
set(TISKEL_PICTURE_SIZES 16 24 32)
set(TISKEL_APP_ICON_SIZES 16 24 32 48 64 128 256)
set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(pngs "")
foreach(svg IN LISTS TISKEL_ICONS)
    get_filename_component(name ${svg} NAME_WE)
    if(name STREQUAL "tiskel")
        set(sizes ${TISKEL_APP_ICON_SIZES})
    else()
        set(sizes ${TISKEL_PICTURE_SIZES})
    endif()
    set(outputs "")
    foreach(size IN LISTS sizes)
        list(APPEND outputs ${icon_dir}/${name}-${size}.png)
    endforeach()
    string(REPLACE ";" "," size_list "${sizes}")
    add_custom_command(OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
        COMMAND ${render_icons} ${icon_dir} ${size_list} ${PROJECT_SOURCE_DIR}/${svg}
        DEPENDS ${PROJECT_SOURCE_DIR}/${svg} ${render_icons_target}
        COMMENT "Rendering ${name} at ${size_list} pixels"
        VERBATIM)
    list(APPEND pngs ${outputs})
endforeach()
qt_add_resources(tiskel_core "icons" PREFIX "/icons" BASE ${icon_dir} FILES ${pngs})
target_sources(tiskel_core PRIVATE platform/Platform_Windows.cpp)

string(REPLACE ";" "," app_icon_sizes "${TISKEL_APP_ICON_SIZES}")
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tiskel.ico
    COMMAND ${render_icons} --ico ${CMAKE_CURRENT_BINARY_DIR}/tiskel.ico ${app_icon_sizes}
            ${PROJECT_SOURCE_DIR}/resources/icons/tiskel.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/icons/tiskel.svg ${render_icons_target}
    COMMENT "Rendering the program's icon"
    VERBATIM)
# Rendered once, for every program that carries it.
add_custom_target(tiskel_icon DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tiskel.ico)

# ---- The program: a window program (no console), with its icon and version resource ----
# tiskel_version_resource(TARGET DESCRIPTION): the program's icon, and its version and names in the file's properties.
function(tiskel_version_resource target description)
    set(TISKEL_RC_NAME ${target})
    set(TISKEL_RC_DESCRIPTION ${description})
    configure_file(resources/windows/tiskel.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
        OBJECT_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tiskel.ico)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    add_dependencies(${target} tiskel_icon)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
tiskel_version_resource(tiskel "Tiskel to-do list")

# The Start menu's entry runs tiskel-menu.exe, which starts tiskel.exe in %APPDATA%\Tiskel, made when missing.
add_executable(tiskel-menu resources/windows/tiskel-menu.cpp)
target_link_libraries(tiskel-menu PRIVATE shell32 ole32 uuid)
set_target_properties(tiskel-menu PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
tiskel_version_resource(tiskel-menu "Tiskel to-do list, started in the user's data folder")
add_dependencies(tiskel tiskel-menu)

# ---- The folder that runs as it is ----
# The program, the Qt libraries it links, the plugins Qt loads at run time (the window system, the SQLite
# driver, the Windows look), the SQLite library when Qt's driver uses a separate one, and the compiler's run time.
install(TARGETS tiskel tiskel-menu RUNTIME DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> $<TARGET_FILE:Qt6::Sql>
        DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QSQLiteDriverPlugin> DESTINATION sqldrivers)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
install(FILES ${PROJECT_SOURCE_DIR}/resources/windows/README.txt DESTINATION .)
# Qt's own Simplified Chinese texts, loaded from translations/ beside the program: the Qt built for this package
# has none (they are no part of qtbase), and the build machine's file is the same.
find_file(TISKEL_QTBASE_ZH_CN qtbase_zh_CN.qm
          HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS} ${QT_HOST_PATH}/share/qt6/translations
                /usr/share/qt6/translations
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(TISKEL_QTBASE_ZH_CN)
    install(FILES ${TISKEL_QTBASE_ZH_CN} DESTINATION translations)
    # The test programs find it beside themselves too.
    file(COPY ${TISKEL_QTBASE_ZH_CN} DESTINATION ${CMAKE_BINARY_DIR}/translations)
endif()

# Qt's PostgreSQL driver and the libpq it loads, built apart from Qt (tools/windows/build-psql.sh).
set(TISKEL_WINDOWS_PSQL "" CACHE PATH "The folder of libpq and Qt's PostgreSQL driver for Windows")
if(TISKEL_WINDOWS_PSQL)
    install(FILES ${TISKEL_WINDOWS_PSQL}/plugins/sqldrivers/qsqlpsql.dll DESTINATION sqldrivers)
    install(FILES ${TISKEL_WINDOWS_PSQL}/bin/libpq.dll DESTINATION .)
    # The programs run from the build folder (the tests) find the driver beside themselves.
    file(COPY ${TISKEL_WINDOWS_PSQL}/plugins/sqldrivers/qsqlpsql.dll DESTINATION ${CMAKE_BINARY_DIR}/sqldrivers)
endif()

get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qt_core_dll)
    get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(qt_bin_dir "${qt_core_dll}" DIRECTORY)
find_file(TISKEL_SQLITE_DLL sqlite3.dll HINTS ${qt_bin_dir} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(TISKEL_SQLITE_DLL)
    install(FILES ${TISKEL_SQLITE_DLL} DESTINATION .)
endif()
if(MINGW)
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "The compiler's run time ${dll} was not found")
        endif()
        install(FILES ${path} DESTINATION .)
    endforeach()
endif()

# ---- Tests: the QTest programs run on the offscreen platform, which draws text with FreeType from one flat
# folder of fonts on Windows: a Song-style CJK face and a Latin one. Cross-built, they run under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR (tools/windows/wine-run.sh), and the end-to-end test runs the package.
if(CMAKE_CROSSCOMPILING)
    set(TISKEL_TEST_FONTDIR ${CMAKE_BINARY_DIR}/test-fonts)
    file(MAKE_DIRECTORY ${TISKEL_TEST_FONTDIR})
    foreach(font /usr/share/fonts/truetype/arphic/uming.ttc /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
        if(EXISTS ${font})
            get_filename_component(font_name ${font} NAME)
            file(CREATE_LINK ${font} ${TISKEL_TEST_FONTDIR}/${font_name} SYMBOLIC)
        endif()
    endforeach()
else()
    set(TISKEL_TEST_FONTDIR "$ENV{WINDIR}/Fonts")
endif()

if(CMAKE_CROSSCOMPILING AND BUILD_TESTING)
    # Every Windows test program runs under Wine, in a prefix of the build's own made at its first use.
    set(TISKEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
        set(dll_dirs ${qt_bin_dir})
        if(TISKEL_WINDOWS_PSQL)
            string(APPEND dll_dirs ":${TISKEL_WINDOWS_PSQL}/bin")
        endif()
        set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/windows/wine-run.sh ${TISKEL_WINEPREFIX}
                                          ${dll_dirs})
    endif()

    # The package, unpacked from its zip into a scratch folder, under Wine on Xvfb (tools/windows/build.sh makes
    # the zip); the screenshot it takes is the one in the README.
    set(TISKEL_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/tiskel-${PROJECT_VERSION}-windows-x64.zip)
    add_test(NAME e2e_windows
             COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e_windows.sh ${TISKEL_PACKAGE_ZIP}
                     ${CMAKE_BINARY_DIR}/screenshots/windows-wine.png)
    set_tests_properties(e2e_windows PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
                         ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-x11")
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/screenshots)

    # The setup program (tools/windows/build.sh makes it from the same folder) under Wine on Xvfb in a fresh prefix:
    # installed, started from its Start-menu entry, installed over, uninstalled. Its screenshot of the installed
    # program is the README's.
    add_test(NAME installer_windows
             COMMAND ${PROJECT_SOURCE_DIR}/tests/installer_windows.sh
                     ${CMAKE_BINARY_DIR}/tiskel-${PROJECT_VERSION}-setup.exe
                     ${CMAKE_BINARY_DIR}/tiskel-${PROJECT_VERSION}-windows-x64 ${CMAKE_BINARY_DIR}/tiskel.ico
                     ${CMAKE_BINARY_DIR}/screenshots/windows-installed.png)
    set_tests_properties(installer_windows PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)

    # The package's PostgreSQL driver and its libpq, loaded by a program run from inside the unpacked zip.
    if(TISKEL_WINDOWS_PSQL)
        add_executable(tiskel_sqldrivers tests/sqldrivers_main.cpp)
        target_link_libraries(tiskel_sqldrivers PRIVATE Qt6::Sql)
        add_test(NAME psql_windows
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/psql_windows.sh ${TISKEL_PACKAGE_ZIP}
                         $<TARGET_FILE:tiskel_sqldrivers> ${CMAKE_CROSSCOMPILING_EMULATOR})
        set_tests_properties(psql_windows PROPERTIES TIMEOUT 300)
        # The package's tiskel.exe --sync checking a private server with TLS against %APPDATA%\postgresql\root.crt.
        add_test(NAME tls_windows
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/tls_windows.sh ${TISKEL_PACKAGE_ZIP} ${CMAKE_CROSSCOMPILING_EMULATOR})
        set_tests_properties(tls_windows PROPERTIES TIMEOUT 300)
    endif()

    # One Link.dll written and read by both builds, when a Linux build's test driver is at hand.
    set(TISKEL_LINUX_DRIVER "" CACHE FILEPATH "The Linux build's tests/tiskel_driver, for the file-sharing test")
    if(TISKEL_LINUX_DRIVER)
        add_test(NAME interop_windows
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/interop_windows.sh ${TISKEL_LINUX_DRIVER}
                         $<TARGET_FILE:tiskel_driver> ${CMAKE_CROSSCOMPILING_EMULATOR})
        set_tests_properties(interop_windows PROPERTIES TIMEOUT 300)
        # Both builds on one Link.dll in a folder linked to a server on 127.0.0.1 that is gone, with the libpq the
        # package carries.
        if(TISKEL_WINDOWS_PSQL)
            add_test(NAME server_windows
                     COMMAND ${PROJECT_SOURCE_DIR}/tests/server_windows.sh ${TISKEL_LINUX_DRIVER}
                             $<TARGET_FILE:tiskel_driver> ${CMAKE_CROSSCOMPILING_EMULATOR})
            set_tests_properties(server_windows PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
            # The Windows build syncing for real with a private server on 127.0.0.1, the Linux build beside it as
            # another machine: tiskel.exe --sync, and the window under Wine.
            get_filename_component(linux_tests_dir ${TISKEL_LINUX_DRIVER} DIRECTORY)
            add_test(NAME sync_windows
                     COMMAND ${PROJECT_SOURCE_DIR}/tests/sync_windows.sh ${linux_tests_dir}/../tiskel
                             $<TARGET_FILE:tiskel> $<TARGET_FILE:tiskel_driver> ${CMAKE_CROSSCOMPILING_EMULATOR})
            set_tests_properties(sync_windows PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
        endif()
    endif()
endif()
