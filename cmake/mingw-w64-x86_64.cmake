# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX-thread compilers).
# Used to build Qt and SQLite for Windows (tools/windows/build-qt.sh); the program itself is configured
# with that Qt's qt-cmake, which loads this file after its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TISKEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TISKEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TISKEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TISKEL_MINGW_TRIPLE}-windres)

# Headers and libraries come from the MinGW sysroot (and the prefixes the build names); programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TISKEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
