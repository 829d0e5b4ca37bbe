# quobrix.dll and its import library quobrix.lib (no "lib" prefix), linked
# with the module definition file made from the export list and the objects
# (cmake/WindowsDef.cmake) and carrying the version block. The import library
# is made by dlltool, from the second file WindowsDef.cmake writes.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QBX_WINDOWS_ARCH x86_64)
else()
  set(QBX_WINDOWS_ARCH x86)
endif()
set(QBX_DEF ${CMAKE_CURRENT_BINARY_DIR}/quobrix.def)
set(QBX_IMPORTS_DEF ${CMAKE_CURRENT_BINARY_DIR}/quobrix-imports.def)
set(QBX_OBJECT_LIST ${CMAKE_CURRENT_BINARY_DIR}/quobrix_objects.txt)
file(GENERATE OUTPUT ${QBX_OBJECT_LIST} CONTENT "$<JOIN:$<TARGET_OBJECTS:quobrix_objects>,\n>\n")
add_custom_command(OUTPUT ${QBX_DEF} ${QBX_IMPORTS_DEF}
  COMMAND ${CMAKE_COMMAND} -DLIST=${QBX_EXPORTS_LIST} -DHEADER=${PROJECT_SOURCE_DIR}/include/quobrix/quobrix.h
    -DOBJECTS=${QBX_OBJECT_LIST} -DNM=${CMAKE_NM} -DARCH=${QBX_WINDOWS_ARCH} -DOUTPUT=${QBX_DEF}
    -DIMPORTS=${QBX_IMPORTS_DEF}
    -P ${CMAKE_CURRENT_LIST_DIR}/WindowsDef.cmake
  DEPENDS $<TARGET_OBJECTS:quobrix_objects> ${QBX_OBJECT_LIST} ${QBX_EXPORTS_LIST}
    ${PROJECT_SOURCE_DIR}/include/quobrix/quobrix.h ${CMAKE_CURRENT_LIST_DIR}/WindowsDef.cmake
    ${CMAKE_CURRENT_LIST_DIR}/WindowsDecoration.cmake
  COMMENT "Module definition file of quobrix.dll" VERBATIM)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quobrix.rc.in ${CMAKE_CURRENT_BINARY_DIR}/quobrix.rc @ONLY)
target_sources(quobrix PRIVATE ${QBX_DEF} ${CMAKE_CURRENT_BINARY_DIR}/quobrix.rc)
set_target_properties(quobrix PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib"
  VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
target_link_options(quobrix PRIVATE -Wl,--no-undefined)
add_custom_command(TARGET quobrix POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} -d ${QBX_IMPORTS_DEF} -l $<TARGET_LINKER_FILE:quobrix> -D $<TARGET_FILE_NAME:quobrix>
  VERBATIM)

# The check of the export table (the "exports" test; also the target
# check_exports, for a build without the tests such as the 32-bit one).
set(QBX_WINDOWS_EXPORTS_CHECK ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:quobrix> -DLIST=${QBX_EXPORTS_LIST}
  -DOBJDUMP=${CMAKE_OBJDUMP} -DARCH=${QBX_WINDOWS_ARCH} -P ${CMAKE_CURRENT_LIST_DIR}/CheckWindowsExports.cmake)
add_custom_target(check_exports COMMAND ${QBX_WINDOWS_EXPORTS_CHECK} VERBATIM)
add_dependencies(check_exports quobrix)
