# The library's exported names live in api/exports.list: one name a line,
# "#" starts a comment. A line "name = C++ declaration" marks a function
# exported under its C++ name. The linker version script is made from it
# here, the Windows module definition file by cmake/WindowsDef.cmake.
set(QBX_EXPORTS_LIST ${CMAKE_CURRENT_SOURCE_DIR}/api/exports.list)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QBX_EXPORTS_LIST})
include(${CMAKE_CURRENT_LIST_DIR}/ExportList.cmake)
qbx_read_export_list(${QBX_EXPORTS_LIST} _qbx_lines)
set(_c_names "")
set(_cxx_names "")
foreach(_line IN LISTS _qbx_lines)
  if(_line MATCHES "^([A-Za-z_0-9]+)[ \t]*=[ \t]*(.+)$")
    string(APPEND _cxx_names "      \"${CMAKE_MATCH_2}\";\n")
  else()
    string(APPEND _c_names "    ${_line};\n")
  endif()
endforeach()
set(QBX_VERSION_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/quobrix.map)
file(WRITE ${QBX_VERSION_SCRIPT}.in
  "QUOBRIX_2 {\n  global:\n${_c_names}    extern \"C++\" {\n${_cxx_names}    };\n  local: *;\n};\n")
configure_file(${QBX_VERSION_SCRIPT}.in ${QBX_VERSION_SCRIPT} COPYONLY)
