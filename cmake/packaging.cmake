# The release packages, made by CPack in a build with V3UPGRADE_PACKAGE on
# (cmake --workflow --preset package, into build-package/):
#   v3upgrade_<version>_<arch>.deb          Debian and Ubuntu
#   v3upgrade-<version>-Linux-<cpu>.tar.gz  other Linux
#   v3upgrade-<version>-win64.zip           Windows
# Each package is one install component of its own (deb, tgz, zip), so that
# each holds exactly its files. The zip's component comes from a Windows
# build of the same sources, made in windows/ of the Linux build with the
# mingw-w64 toolchain and installed from there by the same cpack run.
# The version is project(VERSION)'s; the changelog must have an entry for it.
option(V3UPGRADE_PACKAGE "Set up the release packages (cpack)" OFF)
if(NOT V3UPGRADE_PACKAGE)
  return()
endif()

set(packaging_source ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_build ${PROJECT_BINARY_DIR}/packaging)

if(WIN32)
  # The zip: the program and a short read-me in the line ends that Windows
  # editors expect, both at the top of the package's folder.
  configure_file(${packaging_source}/README.txt.in ${packaging_build}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(TARGETS v3upgrade RUNTIME DESTINATION . COMPONENT zip)
  install(FILES ${packaging_build}/README.txt DESTINATION . COMPONENT zip)
  return()
endif()

# The changelog's newest entry names the version it describes; a package
# whose changelog does not describe it is refused at once.
file(STRINGS ${packaging_source}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^v3upgrade \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins \"${changelog_head}\": "
                      "add an entry for version ${PROJECT_VERSION} first")
endif()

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
              ${packaging_source}/copyright
        DESTINATION ${doc_dir} COMPONENT deb)

install(TARGETS v3upgrade RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tgz)
install(FILES ${PROJECT_SOURCE_DIR}/doc/v3upgrade.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT tgz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_dir} COMPONENT tgz)

# The Windows build, when its compiler is there.
find_program(V3UPGRADE_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(V3UPGRADE_MINGW_CXX)
  set(windows_default ON)
else()
  set(windows_default OFF)
endif()
option(V3UPGRADE_PACKAGE_WINDOWS "Also build the Windows zip (needs g++-mingw-w64-x86-64)"
       ${windows_default})
set(generators DEB TGZ)
if(V3UPGRADE_PACKAGE_WINDOWS)
  include(ExternalProject)
  set(windows_build ${PROJECT_BINARY_DIR}/windows)
  # Statically linked as the toolchain makes it, and stripped (-s): the
  # host's strip does not take Windows programs.
  ExternalProject_Add(v3upgrade_windows
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${windows_build}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-w64.cmake
               -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s
               -DV3UPGRADE_TESTS=OFF -DV3UPGRADE_BENCH=OFF -DV3UPGRADE_PACKAGE=ON
               -DV3UPGRADE_WERROR=${V3UPGRADE_WERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build . --target v3upgrade
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND "")
  list(APPEND generators ZIP)
elseif(NOT V3UPGRADE_MINGW_CXX)
  message(WARNING "No x86_64-w64-mingw32-g++-posix: the Windows zip is not made "
                  "(on Debian: apt-get install g++-mingw-w64-x86-64)")
endif()

set(CPACK_GENERATOR ${generators})
set(CPACK_PACKAGE_NAME v3upgrade)
set(CPACK_PACKAGE_VENDOR "v3upgrade developers")
set(CPACK_PACKAGE_CONTACT
    "v3upgrade developers <maintainers@users.noreply.c-seed-6d66d95f.example>"
    CACHE STRING "Maintainer of the packages: name <address>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bring TEAM.DAT and PLAYER.DAT to their version 3 layout")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The extended description, which CPack puts under the summary.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Run in the folder that holds the data files, v3upgrade reads TEAM.DAT and
writes TEAMV3.DAT, then reads PLAYER.DAT and writes PLAYERV3.DAT. The old
files are only read, a V3 file appears only once it is complete, and a V3
file that exists is never replaced, so a second run changes nothing.")

# What each generator packs, read by cpack as it comes to that generator.
set(CPACK_PROJECT_CONFIG_FILE ${packaging_build}/per_generator.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;v3upgrade;deb;/")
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
