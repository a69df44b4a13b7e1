# The release packages, made by CPack in a build with V3UPGRADE_PACKAGE on
# (cmake --workflow --preset package, into build-package/):
#   v3upgrade_<version>_<arch>.deb          Debian and Ubuntu: amd64, arm64, armhf, i386
#   v3upgrade-<version>-Linux-<cpu>.tar.gz  other Linux: x86_64, aarch64, armv7l, i686, armv6l
#   v3upgrade-<version>-win64.zip           64-bit Windows
#   v3upgrade-<version>-win32.zip           32-bit Windows (and 64-bit)
#   SHA256SUMS                              the checksums of all of them
# Each package is one install component of its own (deb, tgz, zip), so that
# each holds exactly its files. The .deb's program is linked dynamically, as
# Debian wants; the tarball's statically, so that it runs on any Linux of its
# processor whatever its C library. Each tarball and zip unpacks into one
# folder of its own name, which is an entry of its own, and carries
# THIRD-PARTY-NOTICES: what is linked into its program, under which licence.
#
# The native build makes its own .deb and tarball. Each other architecture is
# a build of the same sources with its cross toolchain, in <arch>/ of this
# build, which makes its packages with CPack and copies them here; so do the
# Windows builds, in windows/ and windows32/ (mingw-w64).
#
# The same sources give the same bytes wherever, whenever and by whomever
# they are built: every time stamp in every package is SOURCE_DATE_EPOCH (the
# caller's, or else the date of the changelog's newest entry), the zips'
# times are written in UTC, every mode is fixed whatever the builder's umask
# (cmake/deb_member_modes.cmake), and no build folder's path gets into a
# program. The version is project(VERSION)'s; the changelog must have an
# entry for it.
option(V3UPGRADE_PACKAGE "Set up the release packages (cpack)" OFF)
if(NOT V3UPGRADE_PACKAGE)
  return()
endif()

set(packaging_source ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_build ${PROJECT_BINARY_DIR}/packaging)
include(${CMAKE_CURRENT_LIST_DIR}/required_program.cmake)

# No build path in any program, whatever folder the sources and the build are in.
string(APPEND CMAKE_CXX_FLAGS
       " -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" " -ffile-prefix-map=${PROJECT_BINARY_DIR}/=")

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
    v3upgrade_required_program(V3UPGRADE_DPKG_PARSECHANGELOG dpkg-parsechangelog dpkg-dev)
    execute_process(
      COMMAND ${V3UPGRADE_DPKG_PARSECHANGELOG} -l ${packaging_source}/changelog -S Timestamp
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(V3UPGRADE_SOURCE_DATE_EPOCH ${epoch} CACHE STRING
      "Time stamp of the packages' files, in seconds since 1970 (SOURCE_DATE_EPOCH)" FORCE)
endif()

set(CPACK_PACKAGE_NAME v3upgrade)
set(CPACK_PACKAGE_VENDOR "v3upgrade developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The package's own folder is an install folder of the component, so that the
# archive holds it as an entry, with the fixed time and mode.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

if(WIN32)
  # The zip: the program, a short read-me, the changelog, the licence and the
  # notices of the mingw-w64 runtime, winpthreads and GCC's runtime that the
  # program is linked with, the texts in the line ends that Windows editors
  # expect, all at the top of the package's folder.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(zip_name v3upgrade-${PROJECT_VERSION}-win64)
    set(windows_bits 64)
    set(windows_editions "64-bit")
  else()
    set(zip_name v3upgrade-${PROJECT_VERSION}-win32)
    set(windows_bits 32)
    set(windows_editions "32-bit and 64-bit")
  endif()
  set(V3UPGRADE_MINGW_COPYRIGHT /usr/share/doc/mingw-w64-common/copyright CACHE FILEPATH
      "Debian's copyright file of mingw-w64 (its runtime and winpthreads), for the zip's notices")
  include(${PROJECT_SOURCE_DIR}/cmake/notices.cmake)
  v3upgrade_windows_notices(${packaging_build}/THIRD-PARTY-NOTICES.txt)
  configure_file(${packaging_source}/README.txt.in ${packaging_build}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  foreach(file IN ITEMS LICENSE:LICENSE.txt packaging/changelog:changelog.txt)
    string(REPLACE ":" ";" file ${file})
    list(GET file 0 from)
    list(GET file 1 to)
    file(READ ${PROJECT_SOURCE_DIR}/${from} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${packaging_build}/${to} "${text}")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/LICENSE ${packaging_source}/changelog)
  install(TARGETS v3upgrade RUNTIME DESTINATION ${zip_name} COMPONENT zip)
  install(FILES ${packaging_build}/README.txt ${packaging_build}/changelog.txt
                ${packaging_build}/LICENSE.txt ${packaging_build}/THIRD-PARTY-NOTICES.txt
          DESTINATION ${zip_name} COMPONENT zip)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${zip_name})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_COMPONENTS_ALL zip)
  # The host's strip does not take Windows programs: the build strips (-s).
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_PROJECT_CONFIG_FILE ${packaging_build}/per_generator.cmake)
  file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
set(ENV{SOURCE_DATE_EPOCH} "@V3UPGRADE_SOURCE_DATE_EPOCH@")
set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;v3upgrade;zip;/")
]])
  include(CPack)
  return()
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
v3upgrade_required_program(V3UPGRADE_DPKG_ARCHITECTURE dpkg-architecture dpkg-dev)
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
v3upgrade_required_program(V3UPGRADE_GZIP gzip gzip)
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

# The tarball: a prefix of its own (bin/, share/) in the package's folder,
# the documents beside the program's folder so that they are the first thing
# seen once unpacked.
set(tarball_name v3upgrade-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR})
include(${PROJECT_SOURCE_DIR}/cmake/notices.cmake)
v3upgrade_linux_notices(${packaging_build}/THIRD-PARTY-NOTICES)
install(TARGETS v3upgrade_static RUNTIME DESTINATION ${tarball_name}/${CMAKE_INSTALL_BINDIR}
        COMPONENT tgz)
install(FILES ${PROJECT_SOURCE_DIR}/doc/v3upgrade.1
        DESTINATION ${tarball_name}/${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tgz)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
              ${packaging_source}/changelog ${packaging_build}/THIRD-PARTY-NOTICES
        DESTINATION ${tarball_name} COMPONENT tgz)

# A toolchain that names no Debian architecture of its own (armv6: Debian's
# armel is ARMv5) makes the tarball alone.
if(V3UPGRADE_TARBALL_ONLY)
  set(generators TGZ)
else()
  set(generators DEB TGZ)
  # What CPack's making of the .deb runs (cmake/deb_depends.cmake).
  v3upgrade_required_program(V3UPGRADE_DPKG_SHLIBDEPS dpkg-shlibdeps dpkg-dev)
  v3upgrade_required_program(V3UPGRADE_READELF readelf binutils)
  v3upgrade_required_program(V3UPGRADE_FILE file file)
endif()
include(ExternalProject)

# The packages of the other Linux architectures, each where its cross
# compiler is installed.
set(V3UPGRADE_PACKAGE_ARCHITECTURES "arm64;armhf;i386;armv6" CACHE STRING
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

# The Windows builds, 64-bit and 32-bit, each where its compiler is there;
# a zip whose compiler is missing is left out with a warning, as are the
# other Linux architectures' packages.
# Each is linked statically, as its toolchain makes it, and stripped (-s):
# the host's strip does not take Windows programs. The linker writes the time
# of the link into the program's header unless SOURCE_DATE_EPOCH is set; the
# zip's times are MS-DOS times, written in the local time of the cpack run,
# so that run is given TZ=UTC.
find_program(V3UPGRADE_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(V3UPGRADE_MINGW32_CXX i686-w64-mingw32-g++-posix)
option(V3UPGRADE_PACKAGE_WINDOWS
       "Also build the Windows zips, where their compilers are (g++-mingw-w64-x86-64, g++-mingw-w64-i686)"
       ON)
foreach(windows IN ITEMS windows:mingw-w64:MINGW_CXX:x86_64:g++-mingw-w64-x86-64
                         windows32:mingw-w64-i686:MINGW32_CXX:i686:g++-mingw-w64-i686)
  string(REPLACE ":" ";" windows "${windows}")
  list(GET windows 0 folder)
  list(GET windows 1 toolchain)
  list(GET windows 2 compiler)
  list(GET windows 3 cpu)
  list(GET windows 4 debian_package)
  if(NOT V3UPGRADE_PACKAGE_WINDOWS)
    break()
  elseif(NOT V3UPGRADE_${compiler})
    message(WARNING "No ${cpu}-w64-mingw32-g++-posix: the ${folder} zip is not made "
                    "(on Debian: apt-get install ${debian_package})")
    continue()
  endif()
  ExternalProject_Add(v3upgrade_${folder}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/${folder}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-${toolchain}.cmake
               -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s
               -DV3UPGRADE_TESTS=OFF -DV3UPGRADE_BENCH=OFF -DV3UPGRADE_PACKAGE=ON
               -DV3UPGRADE_SOURCE_DATE_EPOCH=${V3UPGRADE_SOURCE_DATE_EPOCH}
               -DV3UPGRADE_WERROR=${V3UPGRADE_WERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${V3UPGRADE_SOURCE_DATE_EPOCH}
                  ${CMAKE_COMMAND} --build . --target v3upgrade
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${CMAKE_CPACK_COMMAND} --config CPackConfig.cmake
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND ${CMAKE_COMMAND} -DFROM=<BINARY_DIR> -DTO=${PROJECT_BINARY_DIR}
                    -P ${PROJECT_SOURCE_DIR}/cmake/release_files.cmake)
endforeach()

# SHA256SUMS of every package in this folder (the build's last step, after
# cpack): `sha256sum -c SHA256SUMS` checks them.
add_custom_target(checksums
  COMMAND ${CMAKE_COMMAND} -DTO=${PROJECT_BINARY_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/release_files.cmake
  VERBATIM)

set(CPACK_GENERATOR ${generators})
set(CPACK_STRIP_FILES ON)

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
# The .deb's dependencies come from its program's symbol versions
# (cmake/deb_depends.cmake); its ar members' modes are fixed once it is made
# (cmake/deb_member_modes.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${packaging_build}/per_generator.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
set(ENV{SOURCE_DATE_EPOCH} "@V3UPGRADE_SOURCE_DATE_EPOCH@")
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;v3upgrade;deb;/")
  set(program "@PROJECT_BINARY_DIR@/v3upgrade")
  set(deb_arch "@deb_arch@")
  set(target_library_dir "@target_library_dir@")
  include("@PROJECT_SOURCE_DIR@/cmake/deb_depends.cmake")
  set(CPACK_POST_BUILD_SCRIPTS "@PROJECT_SOURCE_DIR@/cmake/deb_member_modes.cmake")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;v3upgrade;tgz;/")
  set(CPACK_PACKAGE_FILE_NAME "@tarball_name@")
  set(CPACK_POST_BUILD_SCRIPTS "")
endif()
]])

include(CPack)
