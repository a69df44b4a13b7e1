# How the tests run when the program is built for another system. Sets
#   V3UPGRADE_TEST_OPTIONS  further gtest_discover_tests options for the test programs
#   V3UPGRADE_E2E_ARGS      the end-to-end test program's arguments: "--" and the
#                           command that runs the program under test
# A native build needs neither.
set(V3UPGRADE_TEST_OPTIONS)
set(V3UPGRADE_E2E_ARGS)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()

# Listing a program's tests runs it under the emulator, and wine may first
# have to make its prefix: allow for more than the default five seconds.
list(APPEND V3UPGRADE_TEST_OPTIONS DISCOVERY_TIMEOUT 120)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_tests.cmake)
else()
  # The end-to-end test program, itself run under the emulator, starts the
  # program under test with exec, which runs only host programs unless the
  # system has been told about the emulator (binfmt): so it is given the
  # emulator's command too.
  set(V3UPGRADE_E2E_ARGS -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:v3upgrade>)
endif()
