# The HTML API reference of include/quobrix/quobrix.h, built by Doxygen
# (Debian's doxygen package) with `cmake --build BUILD --target api_reference`
# into BUILD/api-reference/html. Not part of the default build; the build
# fails on any Doxygen warning, such as an undocumented declaration.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(QBX_API_REFERENCE_DIR ${CMAKE_BINARY_DIR}/api-reference)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)
  # Run on every build of the target (a second or two): a failed run leaves
  # no output that would pass for an up-to-date reference.
  add_custom_target(api_reference
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QBX_API_REFERENCE_DIR}
    COMMAND ${DOXYGEN_EXECUTABLE} ${CMAKE_BINARY_DIR}/Doxyfile
    COMMENT "API reference: ${QBX_API_REFERENCE_DIR}/html/index.html" VERBATIM)
endif()
