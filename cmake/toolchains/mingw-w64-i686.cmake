# Cross build of quobrix.dll for 32-bit Windows with Debian's mingw-w64, for
# the check of its export table (standard-call names) and the suites. Its
# programs cannot run here (no 32-bit Wine): the suites are built, and list
# their tests only when ctest runs them on Windows.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QBX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
