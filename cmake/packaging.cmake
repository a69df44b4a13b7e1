# The release packages, made by CPack in a build with V3UPGRADE_PACKAGE on
# (cmake --workflow --preset package, into build-package/):
#   v3upgrade_<version>_<arch>.deb          Debian and Ubuntu: amd64, arm64, armhf, i386
#   v3upgrade-<version>-Linux-<cpu>.tar.gz  other Linux: x86_64, aarch64, armv7l, i686
#   v3upgrade-<version>-win64.zip           Windows
#   SHA256SUMS                              the checksums of all of them
# Each package is one install component of its own (deb, tgz, zip), so that
# each holds exactly its files. The .deb's program is linked dynamically, as
# Debian wants; the tarball's statically, so that it runs on any Linux of its
# processor whatever its C library.
#
# The native build makes its own .deb and tarball. Each other architecture is
# a build of the same sources with its cross toolchain, in <arch>/ of this
# build, which makes its .deb and tarball with CPack and copies them here. The
# zip comes from a Windows build in windows/ (mingw-w64), installed from there
# by this build's cpack run.
#
# Every time stamp in every package is SOURCE_DATE_EPOCH: the caller's, or
# else the date of the changelog's newest entry, so that the same sources
# give the same bytes wherever and whenever they are built.
# The version is project(VERSION)'s; the changelog must have an entry for it.
option(V3UPGRADE_PACKAGE "Set up the release packages (cpack)" OFF)
if(NOT V3UPGRADE_PACKAGE)
  return()
endif()

set(packaging_source ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_build ${PROJECT_BINARY_DIR}/packaging)

# No build path in any program, whatever folder the sources and the build are in.
string(APPEND CMAKE_CXX_FLAGS
       " -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" " -ffile-prefix-map=${PROJECT_BINARY_DIR}/=")

if(WIN32)
  # The zip: the program, a short read-me and the licence, the texts in the
  # line ends that Windows editors expect, all at the top of the package's folder.
  configure_file(${packaging_source}/README.txt.in ${packaging_build}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${packaging_build}/LICENSE.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(TARGETS v3upgrade RUNTIME DESTINATION . COMPONENT zip)
  install(FILES ${packaging_build}/README.txt ${packaging_build}/LICENSE.txt DESTINATION .
          COMPONENT zip)
  return()
endif()

# The changelog's newest entry names the version it describes; a package
# whose changelog does not describe it is refused at once.
file(STRINGS ${packaging_source}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^v3upgrade \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins \"${changelog_head}\": "
                      "add an entry for version ${PROJECT_VERSION} first")
endif()

# The time stamp of every file in the packages. A build for another
# architecture is given its parent's.
if(NOT V3UPGRADE_SOURCE_DATE_EPOCH)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch $ENV{SOURCE_DATE_EPOCH})
  else()
    find_program(V3UPGRADE_DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
    execute_process(
      COMMAND ${V3UPGRADE_DPKG_PARSECHANGELOG} -l ${packaging_source}/changelog -S Timestamp
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(V3UPGRADE_SOURCE_DATE_EPOCH ${epoch} CACHE STRING
      "Time stamp of the packages' files, in seconds since 1970 (SOURCE_DATE_EPOCH)" FORCE)
endif()

# Hardening, as Debian builds its packages, with what each processor has.
string(APPEND CMAKE_CXX_FLAGS " -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|i.86)$")
  string(APPEND CMAKE_CXX_FLAGS " -fcf-protection")
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  string(APPEND CMAKE_CXX_FLAGS " -mbranch-protection=standard")
endif()
string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,-z,relro -Wl,-z,now")

# The tarball's program: static-pie where the toolchain's C library takes it,
# else plain static. armhf's has no start files for it, and i386's fortified
# functions (the checked memset and the like) cannot be linked into it: the
# test program calls one.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -O2)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles([[
#include <cstring>
int main(int argc, char**) {
  char bytes[64];
  std::memset(bytes, 0, static_cast<unsigned>(argc));
  return bytes[0];
}]] V3UPGRADE_HAS_STATIC_PIE)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
add_executable(v3upgrade_static main.cpp)
target_link_libraries(v3upgrade_static PRIVATE v3upgrade_core v3upgrade_warnings)
target_link_options(v3upgrade_static PRIVATE
                    $<IF:$<BOOL:${V3UPGRADE_HAS_STATIC_PIE}>,-static-pie,-static>)
set_target_properties(v3upgrade_static PROPERTIES
  OUTPUT_NAME v3upgrade RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/static)

# Debian's name of the target's architecture, from the compiler's triple.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                OUTPUT_VARIABLE target_triple OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
find_program(V3UPGRADE_DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
execute_process(COMMAND ${V3UPGRADE_DPKG_ARCHITECTURE} -t ${target_triple} -q DEB_HOST_ARCH
                OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
# Where the target's C and C++ libraries are when cross-compiling (Debian's
# cross packages put them in /usr/<triple>/lib), for dpkg-shlibdeps.
set(target_library_dir)
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.so.6
                  OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(target_library_dir ${libc} DIRECTORY)
endif()

# The licence: LICENSE itself in the tarball; in the .deb, Debian's
# machine-readable copyright file, whose licence text is LICENSE's
# permission and warranty paragraphs.
set(CPACK_PACKAGE_CONTACT
    "v3upgrade developers <maintainers@users.noreply.c-seed-6d66d95f.example>"
    CACHE STRING "Maintainer of the packages: name <address>")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.+)\n$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the licence text")
endif()
set(license_holders ${CMAKE_MATCH_1})
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
configure_file(${packaging_source}/copyright.in ${packaging_build}/copyright @ONLY)

# Debian wants its man pages and changelog compressed with gzip -9 and no
# time stamp (-n), so that the same sources give the same package.
find_program(V3UPGRADE_GZIP gzip REQUIRED)
set(gzipped)
foreach(file IN ITEMS doc/v3upgrade.1 packaging/changelog)
  get_filename_component(name ${file} NAME)
  add_custom_command(
    OUTPUT ${packaging_build}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${file} ${packaging_build}/${name}
    COMMAND ${V3UPGRADE_GZIP} -9nf ${packaging_build}/${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${file}
    VERBATIM)
  list(APPEND gzipped ${packaging_build}/${name}.gz)
endforeach()
add_custom_target(v3upgrade_package_files ALL DEPENDS ${gzipped})

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/v3upgrade)
install(TARGETS v3upgrade RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT deb)
install(FILES ${packaging_build}/v3upgrade.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT deb)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${packaging_build}/changelog.gz
              ${packaging_build}/copyright
        DESTINATION ${doc_dir} COMPONENT deb)

# The tarball: a prefix of its own (bin/, share/), the documents beside the
# program's folder so that they are the first thing seen once unpacked.
install(TARGETS v3upgrade_static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tgz)
install(FILES ${PROJECT_SOURCE_DIR}/doc/v3upgrade.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT tgz)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
              ${packaging_source}/changelog
        DESTINATION . COMPONENT tgz)

set(generators DEB TGZ)
include(ExternalProject)

# The packages of the other Linux architectures, each where its cross
# compiler is installed.
set(V3UPGRADE_PACKAGE_ARCHITECTURES "arm64;armhf;i386" CACHE STRING
    "Other Linux architectures to package (cmake/toolchain-<arch>.cmake), where their compilers are")
foreach(arch IN LISTS V3UPGRADE_PACKAGE_ARCHITECTURES)
  set(toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchain-${arch}.cmake)
  file(STRINGS ${toolchain} triple REGEX "^set\\(V3UPGRADE_CROSS_TRIPLE [^)]+\\)$")
  string(REGEX REPLACE "^set\\(V3UPGRADE_CROSS_TRIPLE ([^)]+)\\)$" "\\1" triple "${triple}")
  find_program(V3UPGRADE_CXX_${arch} ${triple}-g++)
  if(NOT V3UPGRADE_CXX_${arch})
    message(WARNING "No ${triple}-g++: the ${arch} packages are not made "
                    "(on Debian: apt-get install g++-${triple})")
    continue()
  endif()
  ExternalProject_Add(v3upgrade_package_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/${arch}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release
               -DV3UPGRADE_TESTS=OFF -DV3UPGRADE_BENCH=OFF -DV3UPGRADE_PACKAGE=ON
               -DV3UPGRADE_PACKAGE_WINDOWS=OFF -DV3UPGRADE_PACKAGE_ARCHITECTURES=
               -DV3UPGRADE_SOURCE_DATE_EPOCH=${V3UPGRADE_SOURCE_DATE_EPOCH}
               -DV3UPGRADE_WERROR=${V3UPGRADE_WERROR}
               "-DCPACK_PACKAGE_CONTACT=${CPACK_PACKAGE_CONTACT}"
    BUILD_COMMAND ${CMAKE_COMMAND} --build .
    COMMAND ${CMAKE_CPACK_COMMAND} --config CPackConfig.cmake
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND ${CMAKE_COMMAND} -DFROM=<BINARY_DIR> -DTO=${PROJECT_BINARY_DIR}
                    -P ${PROJECT_SOURCE_DIR}/cmake/release_files.cmake)
endforeach()

# The Windows build, when its compiler is there.
find_program(V3UPGRADE_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(V3UPGRADE_MINGW_CXX)
  set(windows_default ON)
else()
  set(windows_default OFF)
endif()
option(V3UPGRADE_PACKAGE_WINDOWS "Also build the Windows zip (needs g++-mingw-w64-x86-64)"
       ${windows_default})
if(V3UPGRADE_PACKAGE_WINDOWS)
  set(windows_build ${PROJECT_BINARY_DIR}/windows)
  # Statically linked as the toolchain makes it, and stripped (-s): the
  # host's strip does not take Windows programs. The linker writes the time
  # of the link into the program's header unless SOURCE_DATE_EPOCH is set.
  ExternalProject_Add(v3upgrade_windows
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${windows_build}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-w64.cmake
               -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s
               -DV3UPGRADE_TESTS=OFF -DV3UPGRADE_BENCH=OFF -DV3UPGRADE_PACKAGE=ON
               -DV3UPGRADE_WERROR=${V3UPGRADE_WERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${V3UPGRADE_SOURCE_DATE_EPOCH}
                  ${CMAKE_COMMAND} --build . --target v3upgrade
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND "")
  list(APPEND generators ZIP)
elseif(NOT V3UPGRADE_MINGW_CXX)
  message(WARNING "No x86_64-w64-mingw32-g++-posix: the Windows zip is not made "
                  "(on Debian: apt-get install g++-mingw-w64-x86-64)")
endif()

# SHA256SUMS of every package in this folder (the build's last step, after
# cpack): `sha256sum -c SHA256SUMS` checks them.
add_custom_target(checksums
  COMMAND ${CMAKE_COMMAND} -DTO=${PROJECT_BINARY_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/release_files.cmake
  VERBATIM)

set(CPACK_GENERATOR ${generators})
set(CPACK_PACKAGE_NAME v3upgrade)
set(CPACK_PACKAGE_VENDOR "v3upgrade developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description, which CPack puts under the summary.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Run in the folder that holds the data files, v3upgrade reads TEAM.DAT and
writes TEAMV3.DAT, then reads PLAYER.DAT and writes PLAYERV3.DAT. The old
files are only read, a V3 file appears only once it is complete, and a V3
file that exists is never replaced, so a second run changes nothing.")

# What each generator packs, read by cpack as it comes to that generator.
# The .deb's dependencies come from dpkg-shlibdeps (cmake/deb_depends.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${packaging_build}/per_generator.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
set(ENV{SOURCE_DATE_EPOCH} "@V3UPGRADE_SOURCE_DATE_EPOCH@")
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;v3upgrade;deb;/")
  set(program "@PROJECT_BINARY_DIR@/v3upgrade")
  set(deb_arch "@deb_arch@")
  set(target_library_dir "@target_library_dir@")
  include("@PROJECT_SOURCE_DIR@/cmake/deb_depends.cmake")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;v3upgrade;tgz;/")
  set(CPACK_PACKAGE_FILE_NAME "v3upgrade-@PROJECT_VERSION@-Linux-@CMAKE_SYSTEM_PROCESSOR@")
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INSTALL_CMAKE_PROJECTS "@windows_build@;v3upgrade;zip;/")
  set(CPACK_PACKAGE_FILE_NAME "v3upgrade-@PROJECT_VERSION@-win64")
  set(CPACK_STRIP_FILES OFF)
endif()
]])

include(CPack)
