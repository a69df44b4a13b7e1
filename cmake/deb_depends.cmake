# Sets CPACK_DEBIAN_PACKAGE_DEPENDS to the .deb's dependencies, as
# dpkg-shlibdeps works them out from the libraries that `program` needs:
# run by cpack (the DEB generator's part of the per-generator file), given
# `program`, `deb_arch` (Debian's name of its architecture) and, when it is
# built for another one, `target_library_dir`, where that architecture's
# libraries are.
#
# CPack's own call of dpkg-shlibdeps cannot do a cross-build: it neither
# tells dpkg-shlibdeps the architecture nor where its libraries are. Given
# both, dpkg-shlibdeps finds Debian's cross packages of those libraries
# (libc6-arm64-cross and the like), whose shlibs and symbols files name
# either the target's packages with the architecture (libc6:arm64) or
# themselves (libgcc-s1-arm64-cross). In the target's own package each
# stands as the target's package name, without the architecture.
set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "Source: v3upgrade\n\nPackage: v3upgrade\nArchitecture: any\n")
set(options)
if(target_library_dir)
  set(options "-l${target_library_dir}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C DEB_HOST_ARCH=${deb_arch}
          dpkg-shlibdeps -O ${options} "-e${program}"
  WORKING_DIRECTORY "${work}"
  OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${program} (${deb_arch}): ${errors}${substvars}")
endif()
string(REPLACE ":${deb_arch}" "" depends "${CMAKE_MATCH_1}")
string(REPLACE "-${deb_arch}-cross" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
