# Fault injection on the built program (tests/fault_injection.sh): every I/O
# system call it makes on its folder and standard output is failed in turn,
# and the program is killed at each. It runs the program under strace, so
# only on Linux, and only where the program runs natively. The summary of what it covered is also written to
# fault_injection.txt in the build folder.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME fault_injection
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/fault_injection.sh
                   $<TARGET_FILE:v3upgrade> $<TARGET_FILE:make_sample_folder>
                   ${PROJECT_BINARY_DIR}/fault_injection.txt)
  set_tests_properties(fault_injection PROPERTIES PROCESSORS 2 TIMEOUT 600)
endif()
