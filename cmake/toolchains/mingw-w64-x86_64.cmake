# Cross build of quobrix.dll for 64-bit Windows with Debian's mingw-w64. The
# Windows programs of the build (test suites, test discovery) run under Wine
# through scripts/wine-run.sh.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QBX_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
get_filename_component(_qbx_wine_run ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_qbx_wine_run})
