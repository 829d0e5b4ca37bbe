# Writes the module definition file of quobrix.dll from api/exports.list and
# the library's objects (cmake -P, at build time, after the objects), and the
# one its import library is made from:
#   -DLIST=exports.list -DOBJECTS=<file naming one object a line> -DNM=<nm>
#   -DHEADER=quobrix.h -DARCH=x86_64|x86 -DOUTPUT=<quobrix.def>
#   -DIMPORTS=<the import library's .def>
# The symbols come from nm of the objects, so the names follow what the
# header declares:
# - a C function under its plain name; on 32-bit Windows a standard-call one
#   (symbol _name@N) under its decorated name "_name@N", a C-convention one
#   under its plain name;
# - a "name = C++ declaration" line under the name the platform's usual C++
#   compiler gives that declaration (what Windows clients bind to), mapped
#   onto the g++ symbol.
# The import library gives each name under the symbols that callers compiled
# by this toolchain and by the platform's compiler reference ("symbol ==
# name" imports the name under that symbol). The DLL cannot be linked from
# that form: its table would be sorted by the symbols, not by the names.
include(${CMAKE_CURRENT_LIST_DIR}/ExportList.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/WindowsDecoration.cmake)

file(STRINGS ${OBJECTS} objects)
execute_process(COMMAND ${NM} --defined-only --extern-only ${objects}
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on the library's objects")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(symbols "")
foreach(line IN LISTS nm_lines)
  if(line MATCHES "^[0-9a-f]+ T (.+)$")
    set(sym "${CMAKE_MATCH_1}")
    # 32-bit Windows puts an underscore before every C-level name.
    if(ARCH STREQUAL "x86" AND sym MATCHES "^_(.+)$")
      set(sym "${CMAKE_MATCH_1}")
    endif()
    list(APPEND symbols "${sym}")
  endif()
endforeach()

qbx_read_export_list(${LIST} lines)
file(READ ${HEADER} header)
set(def "LIBRARY quobrix.dll\nEXPORTS\n")
set(imports "${def}")
set(errors "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_0-9]+)[ \t]*=[ \t]*(.+)$")
    set(name ${CMAKE_MATCH_1})
    set(declaration "${CMAKE_MATCH_2}")
    string(LENGTH "${name}" length)
    set(found ${symbols})
    list(FILTER found INCLUDE REGEX "^_Z${length}${name}")
    list(LENGTH found n)
    if(NOT n EQUAL 1)
      string(APPEND errors "${name}: ${n} C++ functions of this name in the objects (${found})\n")
      continue()
    endif()
    # A g++ symbol with "@N" is a standard-call function.
    set(convention cdecl)
    if(found MATCHES "@[0-9]+$")
      set(convention stdcall)
    endif()
    # The list gives the parameters, the header the result type.
    if(NOT header MATCHES "QBX_API[ \t\n]+([^;()]+)QBX_(CALL|CDECL)[ \t\n]+${name}[ \t]*\\(")
      string(APPEND errors "${name}: not declared in ${HEADER}\n")
      continue()
    endif()
    qbx_msvc_decoration("${CMAKE_MATCH_1}" "${declaration}" ${ARCH} ${convention} decorated error)
    if(error)
      string(APPEND errors "${name}: ${error}\n")
      continue()
    endif()
    string(APPEND def "    ${decorated} = ${found}\n")
    string(APPEND imports "    ${found} == ${decorated}\n")
    # (On 32-bit Windows the platform's compiler references the name without
    # the underscore the import library would put before it: not given.)
    if(ARCH STREQUAL "x86_64")
      string(APPEND imports "    ${decorated}\n")
    endif()
  else()
    set(name ${line})
    set(found ${symbols})
    list(FILTER found INCLUDE REGEX "^${name}(@[0-9]+)?$")
    list(LENGTH found n)
    if(NOT n EQUAL 1)
      string(APPEND errors "${name}: ${n} functions of this name in the objects (${found})\n")
    elseif(found MATCHES "@[0-9]+$")
      string(APPEND def "    _${found} = ${found}\n")
      string(APPEND imports "    ${found} == _${found}\n")
    else()
      string(APPEND def "    ${name}\n")
      string(APPEND imports "    ${name}\n")
    endif()
  endif()
endforeach()
if(errors)
  message(FATAL_ERROR "The module definition file cannot be made:\n${errors}")
endif()
file(WRITE ${OUTPUT} "${def}")
file(WRITE ${IMPORTS} "${imports}")
