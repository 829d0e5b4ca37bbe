# QBX_PYTHON_DIR: where the Python package is installed, relative to the
# prefix: the folder that the system's interpreter (QBX_PYTHON, by default
# Debian's /usr/bin/python3) searches under CMAKE_INSTALL_PREFIX, asked at
# configure time. On Debian that is lib/python3/dist-packages for /usr and
# lib/python3.X/dist-packages for /usr/local. For a prefix the interpreter
# does not search (~/.local before its first package, /opt/...), the
# interpreter's own layout for that prefix (lib/python3.X/site-packages),
# which then goes on PYTHONPATH (the user's ~/.local one is searched once it
# exists).
find_program(QBX_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QBX_PYTHON NAMES python3)
set(QBX_PYTHON_DIR "" CACHE STRING
  "Folder of the installed Python package, relative to the prefix (empty: asked of QBX_PYTHON)")
set(_qbx_python_dir "${QBX_PYTHON_DIR}")
set(_qbx_python_searched FALSE)
if(NOT _qbx_python_dir AND QBX_PYTHON)
  # Prints the folder relative to the prefix, and "searched" when it is on
  # the interpreter's path.
  set(_qbx_ask [=[
import os, site, sys, sysconfig
prefix = os.path.normpath(sys.argv[1])
for entry in sys.path:
    relative = os.path.relpath(os.path.normpath(entry or "."), prefix)
    if relative.split(os.sep)[0] in ("lib", "lib64") and os.path.basename(relative) in ("dist-packages", "site-packages"):
        print(relative + ";searched")
        break
else:
    path = sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    # The user's folder (~/.local) is searched once it exists.
    user = os.path.normpath(site.getusersitepackages()) == os.path.normpath(path)
    print(os.path.relpath(path, prefix) + (";searched" if user else ";"))
]=])
  execute_process(COMMAND ${QBX_PYTHON} -c "${_qbx_ask}" ${CMAKE_INSTALL_PREFIX}
    OUTPUT_VARIABLE _qbx_answer OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _qbx_failed ERROR_QUIET)
  if(NOT _qbx_failed AND _qbx_answer)
    list(GET _qbx_answer 0 _qbx_python_dir)
    list(GET _qbx_answer 1 _qbx_searched)
    if(_qbx_searched)
      set(_qbx_python_searched TRUE)
    endif()
  endif()
endif()
if(NOT _qbx_python_dir)
  set(_qbx_python_dir lib/python3/dist-packages)
  message(STATUS "Python package: no python3 to ask; installed in ${CMAKE_INSTALL_PREFIX}/${_qbx_python_dir}")
elseif(QBX_PYTHON_DIR OR _qbx_python_searched)
  message(STATUS "Python package: ${CMAKE_INSTALL_PREFIX}/${_qbx_python_dir}")
else()
  message(STATUS "Python package: ${CMAKE_INSTALL_PREFIX}/${_qbx_python_dir}, which ${QBX_PYTHON} does not "
    "search: add it to PYTHONPATH")
endif()
set(QBX_PYTHON_DIR "${_qbx_python_dir}")
