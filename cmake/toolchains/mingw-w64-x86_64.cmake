# Cross build of quobrix.dll for 64-bit Windows with Debian's mingw-w64 (the
# posix thread model, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QBX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QBX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QBX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QBX_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QBX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not find the build machine's Linux packages.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QBX_MINGW_TRIPLET}/lib/pkgconfig)
