# What `cmake --install` puts under the prefix: the library with its SONAME
# links, the header, a CMake package (find_package(Quobrix) ->
# Quobrix::quobrix), a relocatable pkg-config file, the qbx tool with its man
# page (packaging/ManPage.cmake), the udev rule and the Python package. The
# Debian packages (debian/, scripts/package.sh) split this tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(quobrix PROPERTIES EXPORT_NAME quobrix)
target_include_directories(quobrix PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# Release builds install stripped binaries (the exported symbols stay).
target_link_options(quobrix PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

install(TARGETS quobrix EXPORT QuobrixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/quobrix/quobrix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quobrix)

set(QBX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quobrix)
install(EXPORT QuobrixTargets NAMESPACE Quobrix:: DESTINATION ${QBX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuobrixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QuobrixConfig.cmake INSTALL_DESTINATION ${QBX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuobrixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuobrixConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/QuobrixConfigVersion.cmake
  DESTINATION ${QBX_CMAKE_DIR})

# pkg-config: every path relative to the file's own folder, so the tree can
# be moved after installing.
file(RELATIVE_PATH QBX_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QBX_PC_TO_PREFIX "${QBX_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quobrix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quobrix.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quobrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/70-quobrix.rules DESTINATION lib/udev/rules.d)
# The SDK folder (QBX_INSTALL_DATADIR): the firmware file of the required
# version in its "Firmware" folder. The library finds it from its own place,
# by the same relative path as between the installed library and data
# folders, so a tree installed under another prefix (or the .deb's /usr)
# finds its own.
file(RELATIVE_PATH QBX_LIBDIR_TO_SDK ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_PREFIX}/share/quobrix)
target_compile_definitions(quobrix_objects PRIVATE QBX_LIBDIR_TO_SDK="${QBX_LIBDIR_TO_SDK}")
install(FILES ${PROJECT_SOURCE_DIR}/resources/Quobrix_2_6_3_0.txt DESTINATION share/quobrix/Firmware)
# The pictures of the loader dialog's help (bitmap 1010) and of the splash
# (105 and 106).
install(FILES ${PROJECT_SOURCE_DIR}/resources/bsl_button_1010.bmp ${PROJECT_SOURCE_DIR}/resources/splash_105.bmp
  ${PROJECT_SOURCE_DIR}/resources/splash_106.bmp DESTINATION share/quobrix/Bitmaps)
include(${CMAKE_CURRENT_LIST_DIR}/PythonDir.cmake)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/quobrix DESTINATION ${QBX_PYTHON_DIR}
  PATTERN __pycache__ EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
