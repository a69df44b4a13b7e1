# The THIRD-PARTY-NOTICES file of each tarball and zip: what is linked into
# its program besides v3upgrade's own code, from which Debian package, and
# under which licence, followed by those licences' full texts. Each library
# is found as the toolchain links it (g++ -print-file-name) and named by the
# Debian package that holds it (dpkg -S, dpkg-query), so that the notice
# names what was really linked. The .deb needs no such file: its program is
# linked dynamically with Debian's own libraries, whose packages carry their
# licences.

# Sets `out_var` to "PACKAGE VERSION (Debian source package SOURCE VERSION)"
# for the Debian package that holds the library that the compiler links as
# `library` (libc.a, libstdc++.a), and `out_var`_PACKAGE, _VERSION, _SOURCE
# and _SOURCE_VERSION to those parts.
function(v3upgrade_library_package library out_var)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(path "${path}" REALPATH)
  execute_process(COMMAND dpkg -S "${path}" OUTPUT_VARIABLE owner ERROR_QUIET
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:, ]+)")
    message(FATAL_ERROR "${path} (${library}) is in no Debian package: the notices cannot "
                        "name where its source is")
  endif()
  set(package ${CMAKE_MATCH_1})
  execute_process(
    COMMAND dpkg-query -W "-f=\${Version}\\n\${source:Package}\\n\${source:Version}" ${package}
    OUTPUT_VARIABLE fields OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" fields "${fields}")
  list(GET fields 0 version)
  list(GET fields 1 source)
  list(GET fields 2 source_version)
  set(${out_var} "${package} ${version} (Debian source package ${source} ${source_version})"
      PARENT_SCOPE)
  set(${out_var}_PACKAGE ${package} PARENT_SCOPE)
  set(${out_var}_VERSION ${version} PARENT_SCOPE)
  set(${out_var}_SOURCE ${source} PARENT_SCOPE)
  set(${out_var}_SOURCE_VERSION ${source_version} PARENT_SCOPE)
endfunction()

# Appends the full text of each licence file to `text_var`, each under a
# ruled heading.
function(v3upgrade_append_texts text_var)
  set(text "${${text_var}}")
  foreach(entry IN LISTS ARGN)
    string(REGEX REPLACE "=.*" "" heading "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
    file(READ "${file}" body)
    string(REPEAT "=" 70 rule)
    string(APPEND text "\n\n${rule}\n${heading}\n${rule}\n\n${body}")
  endforeach()
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

set(v3upgrade_common_licenses /usr/share/common-licenses)
set(v3upgrade_gcc_exception ${PROJECT_SOURCE_DIR}/packaging/GCC-RUNTIME-LIBRARY-EXCEPTION-3.1)
set(v3upgrade_gcc_notice "GCC's C++ library (libstdc++) and its support library (libgcc, libgcc_eh)
   of GCC @gcc_version@, under the GNU General Public License, version 3, with the
   GCC Runtime Library Exception, version 3.1 (GPL-3.0-or-later WITH
   GCC-exception-3.1; both texts below). The exception lets a program that
   GCC compiled be distributed under the program's own licence.")

# Writes `file`: the notices of a static Linux program (the tarball's).
function(v3upgrade_linux_notices file)
  v3upgrade_library_package(libc.a libc)
  v3upgrade_library_package(libstdc++.a libstdcxx)
  # Debian's cross C libraries (libc6-dev-arm64-cross 2.36-8cross1) are
  # built from glibc's source package of the version without "crossN".
  if(libc_SOURCE STREQUAL "glibc")
    set(glibc_version ${libc_SOURCE_VERSION})
  else()
    string(REGEX REPLACE "cross[0-9]+$" "" glibc_version "${libc_VERSION}")
  endif()
  string(REGEX REPLACE "-[^-]*$" "" glibc_upstream "${glibc_version}")
  string(REGEX REPLACE "-.*$" "" gcc_version "${libstdcxx_VERSION}")
  string(CONFIGURE "${v3upgrade_gcc_notice}" gcc_notice @ONLY)
  # What the relink commands need on a fresh Debian: the build's tools and
  # the compiler that brings the C library and GCC's runtime named here.
  set(toolchain_option)
  set(compiler_package g++)
  set(strip strip)
  if(CMAKE_TOOLCHAIN_FILE)
    get_filename_component(toolchain "${CMAKE_TOOLCHAIN_FILE}" NAME)
    set(toolchain_option " \\\n       -DCMAKE_TOOLCHAIN_FILE=cmake/${toolchain}")
    set(compiler_package g++-${V3UPGRADE_CROSS_TRIPLE})
    set(strip ${V3UPGRADE_CROSS_TRIPLE}-strip)
  endif()
  set(system "Linux (${CMAKE_SYSTEM_PROCESSOR})")
  set(text "Third-party software in v3upgrade ${PROJECT_VERSION} for ${system}

bin/v3upgrade is linked statically: besides v3upgrade's own code (MIT
licence, see LICENSE) it holds parts of these libraries, each under its own
licence.

1. The GNU C Library (glibc) ${glibc_upstream}, under the GNU Lesser General Public
   License, version 2.1 or (at your option) any later version
   (LGPL-2.1-or-later; text below). It is Debian's package
     ${libc}.
   Its corresponding source is Debian's source package glibc ${glibc_version}:
   `apt-get source glibc=${glibc_version}` on Debian, which needs dpkg-dev
   and source entries in apt's sources, which a fresh system lacks: add
   deb-src beside deb (a deb-src line copied from each deb line, or
   \"Types: deb deb-src\" in a .sources file), then apt-get update; or
   https://snapshot.debian.org/package/glibc/${glibc_version}/

   To relink the program against a changed C library: v3upgrade's source
   is public, and this is how the program was built from the source of
   version ${PROJECT_VERSION}, on Debian with the packages named here, in the
   folder of the sources, as root for the first command:

     apt-get install cmake ninja-build ${compiler_package} dpkg-dev file
     cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DV3UPGRADE_PACKAGE=ON \\
       -DV3UPGRADE_TESTS=OFF -DV3UPGRADE_BENCH=OFF${toolchain_option}
     cmake --build build --target v3upgrade_static
     ${strip} build/static/v3upgrade

   which leaves the program in build/static/v3upgrade, stripped: bin/v3upgrade
   is that build's program with its symbols stripped, and the same packages
   give the same bytes. Give the linker your C library first
   (-DCMAKE_EXE_LINKER_FLAGS=-L/path/to/your/lib on the second command), or
   install it in place of Debian's, and run the last three again.

2. ${gcc_notice}
   It is Debian's package
     ${libstdcxx}.")
  v3upgrade_append_texts(text
    "GNU LESSER GENERAL PUBLIC LICENSE, Version 2.1 (glibc)=${v3upgrade_common_licenses}/LGPL-2.1"
    "GNU GENERAL PUBLIC LICENSE, Version 3 (libstdc++, libgcc)=${v3upgrade_common_licenses}/GPL-3"
    "GCC RUNTIME LIBRARY EXCEPTION, Version 3.1 (libstdc++, libgcc)=${v3upgrade_gcc_exception}")
  file(WRITE "${file}" "${text}")
endfunction()

# Writes `file`: the notices of a Windows program (the zip's), linked
# statically with mingw-w64's runtime, winpthreads and GCC's runtime, in
# CR LF line ends.
function(v3upgrade_windows_notices file)
  v3upgrade_library_package(libmingw32.a crt)
  v3upgrade_library_package(libwinpthread.a winpthreads)
  v3upgrade_library_package(libstdc++.a libstdcxx)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(bits 64)
  else()
    set(bits 32)
  endif()
  string(REGEX REPLACE "-.*$" "" gcc_version "${libstdcxx_VERSION}")
  string(CONFIGURE "${v3upgrade_gcc_notice}" gcc_notice @ONLY)
  if(crt_PACKAGE STREQUAL winpthreads_PACKAGE)
    set(runtime_packages "Both are in Debian's package\n     ${crt}.")
  else()
    set(runtime_packages "The runtime is in Debian's package\n     ${crt},\n"
                         "   winpthreads in\n     ${winpthreads}.")
    string(CONCAT runtime_packages ${runtime_packages})
  endif()
  set(text "Third-party software in v3upgrade ${PROJECT_VERSION} for Windows (${bits}-bit)

v3upgrade.exe is linked statically: besides v3upgrade's own code (MIT
licence, see LICENSE.txt) it holds parts of these libraries, each under its
own licence. It needs no other file but Windows' own DLLs.

1. mingw-w64's runtime (mingw-w64-crt: the program's start-up code and the
   C library functions that Windows' msvcrt.dll lacks), under the Zope
   Public License 2.1 and, for some of its files, other permissive licences,
   and winpthreads, mingw-w64's POSIX threads library, under the MIT (Expat)
   licence, its pthread.h under the BSD-3-Clause licence of Lockless Inc.
   ${runtime_packages}
   Debian's copyright file of mingw-w64, below, gives every file's licence
   in full.

2. ${gcc_notice}
   It is Debian's package
     ${libstdcxx}.")
  v3upgrade_append_texts(text
    "mingw-w64: Debian's copyright file (the runtime, winpthreads)=${V3UPGRADE_MINGW_COPYRIGHT}"
    "GNU GENERAL PUBLIC LICENSE, Version 3 (libstdc++, libgcc)=${v3upgrade_common_licenses}/GPL-3"
    "GCC RUNTIME LIBRARY EXCEPTION, Version 3.1 (libstdc++, libgcc)=${v3upgrade_gcc_exception}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${file}" "${text}")
endfunction()
