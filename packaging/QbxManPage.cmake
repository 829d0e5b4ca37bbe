# cmake -DQBX=<qbx> -DHELP2MAN=<help2man> -DVERSION=<version> -DOUTPUT=<qbx.1>
#       -P QbxManPage.cmake
# Writes qbx(1): the tool's --help through help2man, and a COMMANDS section
# with the --help of each subcommand that the main help lists.
set(env ${CMAKE_COMMAND} -E env QBX_VIRTUAL= QBX_DEVICE=)
execute_process(COMMAND ${env} ${QBX} --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${QBX} --help failed (${failed})")
endif()
# The subcommands: the indented first words of the lines after "Subcommands:".
string(REGEX REPLACE ".*\nSubcommands:\n" "" listing "${help}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "\n${listing}")
# roff: a backslash is \e, a line starting with . or ' is escaped.
function(qbx_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
set(include "[COMMANDS]\nEach command's own help, as `qbx COMMAND --help` prints it.\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${env} ${QBX} ${name} --help OUTPUT_VARIABLE sub RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${QBX} ${name} --help failed (${failed})")
  endif()
  qbx_roff("${sub}" sub)
  string(APPEND include ".SS ${name}\n.nf\n${sub}\n.fi\n")
endforeach()
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUTPUT}.include "${include}")
execute_process(COMMAND ${env} ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
    --name "I2C, SMBus, SPI, UART, GPIO, ADC and more through a Quobrix adapter"
    --section 1 --include ${OUTPUT}.include --output ${OUTPUT}.new ${QBX}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed (${failed})")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
