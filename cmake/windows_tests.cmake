# The tests of the Windows build, run under wine (the cross-compiling emulator
# is cmake/wine-run): the unit tests are Windows programs, discovered and run
# as usual; the end-to-end tests come from a native build of their test
# program, beside this one in e2e-runner/, since it starts the program under
# test with fork and exec and gives it pseudo-terminals. All of them share one
# persistent wine server, started first and stopped last.
include(ExternalProject)

add_test(NAME wine.start COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --start)
add_test(NAME wine.stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
list(APPEND V3UPGRADE_TEST_OPTIONS PROPERTIES FIXTURES_REQUIRED wine)

# Built with the host's compiler and GoogleTest, whatever this build's
# toolchain; rebuilt whenever this build is, as the sources may have changed.
set(runner_dir ${PROJECT_BINARY_DIR}/e2e-runner)
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(runner_build $(MAKE) v3upgrade_e2e_tests)  # shares the jobs of this build's make
else()
  set(runner_build ${CMAKE_COMMAND} --build . --target v3upgrade_e2e_tests)
endif()
ExternalProject_Add(v3upgrade_e2e_runner
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${runner_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DV3UPGRADE_WERROR=${V3UPGRADE_WERROR}
  BUILD_COMMAND ${runner_build}
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS ${runner_dir}/v3upgrade_e2e_tests
  INSTALL_COMMAND "")

add_executable(v3upgrade_e2e_runner_program IMPORTED)
set_target_properties(v3upgrade_e2e_runner_program PROPERTIES
  IMPORTED_LOCATION ${runner_dir}/v3upgrade_e2e_tests
  CROSSCOMPILING_EMULATOR "")
gtest_discover_tests(v3upgrade_e2e_runner_program DISCOVERY_MODE PRE_TEST ${V3UPGRADE_TEST_OPTIONS}
  EXTRA_ARGS --windows -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:v3upgrade>)
