# Gives every member of each .deb that cpack made (CPACK_PACKAGE_FILES) the
# mode 644 in its ar header: run by cpack after the DEB generator
# (CPACK_POST_BUILD_SCRIPTS).
#
# CPack writes each member's mode as its temporary file had it, that is as
# the builder's umask made it (664 under umask 002), so that the same sources
# gave different packages. dpkg-deb itself writes 644, as here. The header is
# 60 bytes after the 8 of "!<arch>\n": name (16), time (12), owner (6),
# group (6), mode (8), size (10) and "`\n"; a member's data is padded to an
# even length.
include(${CMAKE_CURRENT_LIST_DIR}/required_program.cmake)
v3upgrade_required_program(V3UPGRADE_DD dd coreutils)
set(mode_field "${CPACK_TOPLEVEL_DIRECTORY}/deb-member-mode")
file(WRITE "${mode_field}" "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" package_size)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(header 8)
  while(header LESS package_size)
    file(READ "${package}" fields OFFSET ${header} LIMIT 60)
    string(SUBSTRING "${fields}" 48 10 member_size)
    string(SUBSTRING "${fields}" 58 2 fmag)
    string(STRIP "${member_size}" member_size)
    if(NOT fmag STREQUAL "`\n" OR NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${header}")
    endif()
    math(EXPR mode_at "${header} + 40")
    execute_process(
      COMMAND ${V3UPGRADE_DD} of=${package} bs=1 seek=${mode_at} conv=notrunc status=none
      INPUT_FILE "${mode_field}" COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR header "${header} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
