# The entries of api/exports.list: one a line, "#" starts a comment, blank
# lines are left out. Read by the build (version script, module definition
# file) and by the Windows export-table check.
function(qbx_read_export_list path out)
  file(STRINGS ${path} lines)
  set(entries "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(NOT line STREQUAL "")
      list(APPEND entries "${line}")
    endif()
  endforeach()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()
