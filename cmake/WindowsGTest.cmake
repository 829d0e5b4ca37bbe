# GoogleTest for the Windows test suites: Debian's sources (libgtest-dev puts
# them in /usr/src/googletest) built with the cross compiler. The suites'
# find_package(GTest) finds these targets through the package file below.
set(QBX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(NOT EXISTS ${QBX_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${QBX_GTEST_SOURCE_DIR} (Debian: libgtest-dev)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QBX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
set(_qbx_gtest_package ${CMAKE_BINARY_DIR}/gtest-package)
file(WRITE ${_qbx_gtest_package}/GTestConfig.cmake
  "# GoogleTest is built in this tree: GTest::gtest and GTest::gtest_main.\n")
set(GTest_DIR ${_qbx_gtest_package} CACHE PATH "GoogleTest package of this build" FORCE)
