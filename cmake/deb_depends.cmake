# Sets CPACK_DEBIAN_PACKAGE_DEPENDS to the .deb's dependencies, from the
# symbol versions that `program` needs: run by cpack (the DEB generator's
# part of the per-generator file), given `program`, `deb_arch` (Debian's name
# of its architecture) and, when it is built for another one,
# `target_library_dir`, where that architecture's libraries are.
#
# What each library needs is read from the program's version needs (readelf
# -V: the GLIBC_2.34, GLIBCXX_3.4.29, GCC_3.0 nodes of its undefined
# symbols), as they are the same on every architecture's program:
#   - libc6 (>= X.Y) for the newest GLIBC_X.Y, since glibc X.Y is the first
#     release that defines that node. Every program linked against glibc
#     2.34 or later needs GLIBC_2.34 (__libc_start_main), so no symbol that
#     glibc 2.34 moved from libpthread into libc under its old node can need
#     a later libc6 than its node says.
#   - libstdc++6 (>= G) for the newest GLIBCXX_3.4.N or CXXABI_1.3.N, G
#     being the GCC release whose libstdc++ first defines it (the table
#     below, as in libstdc++'s ABI history and Debian's symbols files); nodes
#     older than the table's are in every libstdc++6 that Debian has shipped.
#   - libgcc-s1 as dpkg-shlibdeps works it out: Debian's cross packages
#     carry libgcc_s's symbols file, whose per-symbol versions are finer
#     than its nodes (i386's GLIBC_2.0 node of libgcc_s needs 4.2).
# dpkg-shlibdeps alone gets libc6 and libstdc++6 right only natively: the
# cross packages (libc6-arm64-cross and the like) have shlibs files alone,
# which ask for the cross glibc's own version (libc6 (>= 2.36)) and for no
# libstdc++6 version at all. tests/package_test.py checks that this gives
# what dpkg-shlibdeps gives from the real symbols files where they are
# installed (amd64, and i386 with wine32).
set(glibcxx_gcc
    GLIBCXX_3.4.20 4.9 GLIBCXX_3.4.21 5 GLIBCXX_3.4.22 6 GLIBCXX_3.4.23 7 GLIBCXX_3.4.24 7
    GLIBCXX_3.4.25 8 GLIBCXX_3.4.26 9 GLIBCXX_3.4.27 9.1 GLIBCXX_3.4.28 10 GLIBCXX_3.4.29 11
    GLIBCXX_3.4.30 12 GLIBCXX_3.4.31 13 GLIBCXX_3.4.32 13.2 GLIBCXX_3.4.33 14
    CXXABI_1.3.9 5 CXXABI_1.3.10 6 CXXABI_1.3.11 7 CXXABI_1.3.12 9 CXXABI_1.3.13 11
    CXXABI_1.3.14 13 CXXABI_1.3.15 14)

execute_process(COMMAND readelf -V --wide "${program}"
                OUTPUT_VARIABLE version_info RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version_info MATCHES "Version needs section")
  message(FATAL_ERROR "readelf -V found no version needs in ${program}")
endif()
string(REGEX REPLACE ".*Version needs section" "" version_info "${version_info}")
string(REPLACE "\n" ";" lines "${version_info}")
set(libc_version)
set(libstdcxx_version)
set(file)
foreach(line IN LISTS lines)
  if(line MATCHES "File: ([^ ]+)")
    set(file ${CMAKE_MATCH_1})
  elseif(line MATCHES "Name: ([^ ]+)")
    set(node ${CMAKE_MATCH_1})
    if(file MATCHES "^lib(c|m)\\.so\\.6$" AND node MATCHES "^GLIBC_([0-9.]+)$")
      if(NOT libc_version OR CMAKE_MATCH_1 VERSION_GREATER libc_version)
        set(libc_version ${CMAKE_MATCH_1})
      endif()
    elseif(file STREQUAL "libstdc++.so.6")
      list(FIND glibcxx_gcc ${node} at)
      if(at GREATER_EQUAL 0)
        math(EXPR at "${at} + 1")
        list(GET glibcxx_gcc ${at} gcc)
        if(NOT libstdcxx_version OR gcc VERSION_GREATER libstdcxx_version)
          set(libstdcxx_version ${gcc})
        endif()
      elseif(node MATCHES "^(GLIBCXX_3\\.4|CXXABI_1\\.3)\\.([0-9]+)$"
             AND ((CMAKE_MATCH_1 STREQUAL "GLIBCXX_3.4" AND CMAKE_MATCH_2 GREATER 33)
                  OR (CMAKE_MATCH_1 STREQUAL "CXXABI_1.3" AND CMAKE_MATCH_2 GREATER 15)))
        message(FATAL_ERROR "${program} needs ${node} of libstdc++: "
                            "add its GCC release to cmake/deb_depends.cmake")
      endif()
    endif()
  endif()
endforeach()
if(NOT libc_version)
  message(FATAL_ERROR "${program} needs no GLIBC_ version of libc.so.6")
endif()

# dpkg-shlibdeps, for every dependency but those two. CPack's own call of it
# cannot do a cross-build: it neither tells dpkg-shlibdeps the architecture
# nor where its libraries are. Given both, dpkg-shlibdeps finds Debian's
# cross packages of those libraries, whose shlibs and symbols files name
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
string(REPLACE "-${deb_arch}-cross" "" depends "${depends}")
string(REPLACE ", " ";" depends "${depends}")
list(FILTER depends EXCLUDE REGEX "^(libc6|libstdc\\+\\+6)( |$)")
list(APPEND depends "libc6 (>= ${libc_version})")
if(libstdcxx_version)
  list(APPEND depends "libstdc++6 (>= ${libstdcxx_version})")
else()
  list(APPEND depends "libstdc++6")
endif()
list(SORT depends)
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
