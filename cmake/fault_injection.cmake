# Tests of the built program under faults (tests/*.py, Python 3 standard
# library only):
#   fault_injection  every I/O call on its folder, its standard streams and
#                    its signal setup is failed in turn, interrupted, and
#                    failed for good, each judged by what its failure must
#                    give, and the program is killed at each (under strace);
#   power_loss       every folder state a power failure after any of its calls
#                    can leave is built and checked, then converted;
#   overlap          rounds of runs started a few milliseconds apart in one
#                    folder, one of them killed now and then.
# They run the program under strace or send it signals, so only on Linux, and
# only where the program runs natively. Each writes what it covered to a
# summary file in the build folder (fault_injection.txt, power_loss.txt,
# overlap.txt).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
  # The system's Python (on Debian: apt-get install python3), not one that a
  # version manager puts first on the PATH.
  include(${CMAKE_CURRENT_LIST_DIR}/required_program.cmake)
  v3upgrade_required_program(V3UPGRADE_PYTHON3 python3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  foreach(harness IN ITEMS fault_injection power_loss overlap)
    add_test(NAME ${harness}
             COMMAND ${V3UPGRADE_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/${harness}.py
                     $<TARGET_FILE:v3upgrade> $<TARGET_FILE:make_sample_folder>
                     ${PROJECT_BINARY_DIR}/${harness}.txt)
  endforeach()
  # PROCESSORS: the programs each test runs at a time. Each TIMEOUT is far
  # above the time the test takes, also in the sanitizer and coverage builds.
  set_tests_properties(fault_injection power_loss PROPERTIES PROCESSORS 8 TIMEOUT 600)
  set_tests_properties(overlap PROPERTIES PROCESSORS 4 TIMEOUT 300)
endif()
