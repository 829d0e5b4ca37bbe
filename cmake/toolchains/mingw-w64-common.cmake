# What both mingw-w64 toolchain files share; they set QBX_MINGW_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR first. Debian's compilers of the posix thread model
# (std::thread, std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QBX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QBX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QBX_MINGW_TRIPLET}-windres)
# The binutils of the target, for the module definition files, the import
# library and the export checks.
set(CMAKE_NM ${QBX_MINGW_TRIPLET}-nm)
set(CMAKE_OBJDUMP ${QBX_MINGW_TRIPLET}-objdump)
set(CMAKE_DLLTOOL ${QBX_MINGW_TRIPLET}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${QBX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not find the build machine's Linux packages.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QBX_MINGW_TRIPLET}/lib/pkgconfig)
