# The Windows program's resources, compiled by the toolchain's resource
# compiler (windres): its version resource (Explorer's Properties, Details),
# file and product version from project(VERSION), the product's name, its
# description from project(DESCRIPTION) and the copyright line of LICENSE;
# and its application manifest (packaging/v3upgrade.exe.manifest), copied
# beside the resource script, which names it.
enable_language(RC)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_copyright REGEX "^Copyright " LIMIT_COUNT 1)
configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in ${PROJECT_BINARY_DIR}/version.rc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/v3upgrade.exe.manifest
               ${PROJECT_BINARY_DIR}/v3upgrade.exe.manifest COPYONLY)
target_sources(v3upgrade PRIVATE ${PROJECT_BINARY_DIR}/version.rc)
# The resource compiler's dependencies are not scanned for the files it embeds.
set_source_files_properties(${PROJECT_BINARY_DIR}/version.rc PROPERTIES
  OBJECT_DEPENDS ${PROJECT_BINARY_DIR}/v3upgrade.exe.manifest)

# The oldest Windows that the program runs on: the oldest whose functions it
# imports (x86_64-w64-mingw32-objdump -p: GetTickCount64 is Vista's, and
# nothing is of Windows 7 or later). It stands in the program's header as its
# subsystem version, so that an older Windows refuses to start it with a
# message of its own instead of failing on a missing function; README.txt
# states it.
set(V3UPGRADE_WINDOWS_LEAST_VERSION 6.0)
set(V3UPGRADE_WINDOWS_LEAST_NAME Vista)
string(REPLACE "." ";" least ${V3UPGRADE_WINDOWS_LEAST_VERSION})
list(GET least 0 least_major)
list(GET least 1 least_minor)
target_link_options(v3upgrade PRIVATE
  -Wl,--major-subsystem-version,${least_major},--minor-subsystem-version,${least_minor}
  -Wl,--major-os-version,${least_major},--minor-os-version,${least_minor})
