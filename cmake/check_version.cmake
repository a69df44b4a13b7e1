# cmake -DVERSION=X.Y.Z -DSOURCE=DIR -P check_version.cmake
#
# The documents that name the version name project(VERSION)'s, VERSION: the
# man page's header, every package file name in README.md (v3upgrade_X.Y.Z_
# and v3upgrade-X.Y.Z-) and the changelog's newest entry. Run as a test of the
# native build, so that a raised version that a document still lacks fails
# there, before any package is made. Everything else that shows the version
# is made from it by the build (the packages' names and control fields, the
# Windows version resource, README.txt).
set(wrong)

file(STRINGS ${SOURCE}/doc/v3upgrade.1 header REGEX "^\\.TH " LIMIT_COUNT 1)
if(NOT header MATCHES "\"v3upgrade ${VERSION}\"")
  list(APPEND wrong "doc/v3upgrade.1: its header \"${header}\" does not name v3upgrade ${VERSION}")
endif()

file(READ ${SOURCE}/README.md readme)
string(REGEX MATCHALL "v3upgrade[-_][0-9]+\\.[0-9]+\\.[0-9]+[-_]" names "${readme}")
if(NOT names)
  list(APPEND wrong "README.md names no package file (v3upgrade_${VERSION}_amd64.deb and the like)")
endif()
foreach(name IN LISTS names)
  if(NOT name MATCHES "^v3upgrade[-_]${VERSION}[-_]$")
    list(APPEND wrong "README.md: ${name}... is not of version ${VERSION}")
  endif()
endforeach()

file(STRINGS ${SOURCE}/packaging/changelog entry LIMIT_COUNT 1)
if(NOT entry MATCHES "^v3upgrade \\(${VERSION}\\) ")
  list(APPEND wrong "packaging/changelog: its newest entry \"${entry}\" is not for ${VERSION}")
endif()

if(wrong)
  list(JOIN wrong "\n  " wrong)
  message(FATAL_ERROR "Documents that do not name project(VERSION) ${VERSION}:\n  ${wrong}")
endif()
list(LENGTH names count)
message(STATUS "Version ${VERSION}: the man page's header, ${count} package names in README.md "
               "and the changelog's newest entry")
