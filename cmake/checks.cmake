# The builds that check the program rather than ship it: fuzzing, static
# analysis and coverage. The sanitizer and coverage flags themselves come
# from the configure presets (CMakePresets.json), so every target of such a
# build, the tests included, is built the same way.

option(V3UPGRADE_FUZZ "Build the libFuzzer targets in fuzz/ (clang++ only)" OFF)
option(V3UPGRADE_COVERAGE "Add the coverage_report target (g++ built with --coverage)" OFF)

if(V3UPGRADE_FUZZ)
  enable_testing()  # each fuzz target is also a test
  add_subdirectory(fuzz)
endif()

if(V3UPGRADE_COVERAGE)
  include(${CMAKE_CURRENT_LIST_DIR}/coverage.cmake)
endif()

if(CMAKE_EXPORT_COMPILE_COMMANDS)
  include(${CMAKE_CURRENT_LIST_DIR}/static_checks.cmake)
endif()
