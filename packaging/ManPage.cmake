# The man page qbx(1), made at build time from the tool's own help by
# help2man (Debian's help2man package), with each subcommand's help as a
# section of its own (packaging/QbxManPage.cmake): when the help changes, the
# page follows. Installed in share/man/man1. Left out, with a note, when
# help2man is missing, and in builds whose qbx cannot run here (cross or
# sanitizer builds).
find_program(QBX_HELP2MAN help2man)
if(NOT QBX_HELP2MAN)
  message(STATUS "help2man not found: no man page for qbx")
elseif(CMAKE_CROSSCOMPILING OR QBX_SANITIZE OR QBX_FUZZ)
  # (nothing: this qbx is not run at build time)
else()
  set(QBX_MAN_PAGE ${CMAKE_BINARY_DIR}/man/qbx.1)
  add_custom_command(OUTPUT ${QBX_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DQBX=$<TARGET_FILE:qbx> -DHELP2MAN=${QBX_HELP2MAN} -DVERSION=${PROJECT_VERSION}
      -DOUTPUT=${QBX_MAN_PAGE} -P ${CMAKE_CURRENT_LIST_DIR}/QbxManPage.cmake
    DEPENDS qbx ${CMAKE_CURRENT_LIST_DIR}/QbxManPage.cmake
    COMMENT "Man page of qbx" VERBATIM)
  add_custom_target(qbx_man_page ALL DEPENDS ${QBX_MAN_PAGE})
  install(FILES ${QBX_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
