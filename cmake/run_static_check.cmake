# Runs one static check, COMMAND (a list), with TOOL naming it. On a finding
# it prints what the tool said (less its progress lines) and fails;
# otherwise it prints one line: the files checked and, for clang-tidy, how
# many checks LIST_CHECKS reports as enabled.
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE output ERROR_VARIABLE errors
                RESULT_VARIABLE result)
string(ASCII 27 escape)
string(REGEX REPLACE "${escape}\\[[0-9;]*m" "" said "\n${output}\n${errors}")
# A line per file: clang-tidy's command line, or cppcheck's "Checking FILE ...".
string(REGEX MATCHALL "\n[^ \n]*clang-tidy[^ \n]* |\nChecking [^\n]* \\.\\.\\." files "${said}")
list(LENGTH files files)
if(NOT result EQUAL 0)
  string(REGEX REPLACE "\n[^ \n]*clang-tidy[^ \n]* [^\n]*" "" said "${said}")
  string(REGEX REPLACE "\n[0-9]+ warnings? generated\\." "" said "${said}")
  string(REGEX REPLACE "\nChecking [^\n]*|\n[0-9]+/[0-9]+ files checked [^\n]*" "" said "${said}")
  message("${said}")
  message(FATAL_ERROR "${TOOL}: findings (exit ${result})")
endif()
set(checks "")
if(DEFINED LIST_CHECKS)
  execute_process(COMMAND ${LIST_CHECKS} OUTPUT_VARIABLE listed COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "\n    [a-z]" enabled "${listed}")
  list(LENGTH enabled enabled)
  set(checks ", ${enabled} checks enabled")
endif()
message("${TOOL}: ${files} files checked${checks}, no finding")
