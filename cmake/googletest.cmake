# GoogleTest for the test programs: the host's package in a native build.
# When cross-compiling the host's library is of no use, so GoogleTest is
# built for the target from Debian's sources (package googletest).
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

set(V3UPGRADE_GOOGLETEST_SOURCE /usr/src/googletest
    CACHE PATH "GoogleTest sources, built for the target when cross-compiling")
if(NOT EXISTS ${V3UPGRADE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${V3UPGRADE_GOOGLETEST_SOURCE} "
                      "(on Debian: apt-get install googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "Builds the googlemock subproject")
set(INSTALL_GTEST OFF CACHE BOOL "Enable installation of googletest")
add_subdirectory(${V3UPGRADE_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest names its targets GTest::gtest and GTest::gtest_main, as its package does.
