# Cross build of quobrix.dll for 32-bit Windows with Debian's mingw-w64, for
# the check of its export table (standard-call names). Its programs cannot run
# here (no 32-bit Wine): build it without the tests.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QBX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
