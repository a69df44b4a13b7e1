# coverage_report: line and branch coverage of records/, upgrade/ and
# platform/ (their unit tests left out) from the .gcda files that the last
# test run left.
# Prints the lines report, the branches report and a summary, and fails when
# a line is not covered or branch coverage falls below
# V3UPGRADE_BRANCH_COVERAGE_MIN percent. The details, line by line, go to
# coverage/index.html.
#
# Branches that only the compiler made for exception unwinding are not
# counted, nor those of an assert, whose failing side no passing test takes.
# The few lines that no test can reach are marked GCOVR_EXCL in the source,
# each with the reason beside it. The plain rename is covered by the FAT file
# system test (tests/e2e_fat_test.cpp), which needs root and /dev/fuse: a
# coverage run where it is skipped reports those lines as not covered.
#
# The branches that no test takes are counted all the same. They are these:
# - EINTR from open, write, flock and fsync (no test can make a signal land
#   in exactly that call without ending the program), EWOULDBLOCK where it
#   is the same value as EAGAIN, and the current folder failing to open for
#   its sync (the tests run as root): no test can make the system do that;
# - a standard descriptor that fcntl reports broken for another reason than
#   EBADF, and a system without a null device (the root folder then stands
#   in for it);
# - ENOTDIR from a failed lstat of a V3 name (the names have no folder part),
#   errno other than EEXIST/EINVAL from the no-replace rename, and other than
#   EEXIST from link (single faults reach one error each; the rest take the
#   same return);
# - the old file's device or inode differing from those it had at open (the
#   one descriptor always shows the same file; they are compared all the same);
# - the old file's group not kept: only a run as another user reaches it
#   here (its coverage data is kept apart, as it may not write it beside the
#   build), and a file system that refuses owners;
# - the second name's checks when the final name is missing, or the second
#   name is not a file or lies on another device (a leftover temporary file
#   always sits beside the V3 file, on its device);
# - on a file system without the no-replace rename and links (FAT), a V3
#   name found taken at the last look before the plain rename, and that
#   rename failing;
# - the stream's close failing after its flush and sync succeeded;
# - the lease-break signal's set-up failing, and a lease asked for before it
#   was made (only a process that skips prepare_process, as the fuzz target,
#   asks so); a SIGIO sent by a process that lands while the lease is being
#   broken (no test can time one into that instant); ENOTDIR from a failed
#   stat of an old file beside a found V3 file, as for the V3 name;
# - the compiler's own: a switch over an enum class has a way out for a
#   value that the enum does not have, and the guards of the console's
#   statics have paths for a second thread and for an exception.

include(${CMAKE_CURRENT_LIST_DIR}/required_program.cmake)
v3upgrade_required_program(V3UPGRADE_GCOVR gcovr gcovr)
set(V3UPGRADE_BRANCH_COVERAGE_MIN 92 CACHE STRING "Lowest branch coverage (percent) that passes")

set(coverage_dir ${PROJECT_BINARY_DIR}/coverage)
add_custom_target(coverage_report
  COMMAND ${CMAKE_COMMAND} -E make_directory ${coverage_dir}
  COMMAND ${V3UPGRADE_GCOVR} --root ${PROJECT_SOURCE_DIR}
          --filter ${PROJECT_SOURCE_DIR}/records/ --filter ${PROJECT_SOURCE_DIR}/upgrade/
          --filter ${PROJECT_SOURCE_DIR}/platform/
          --exclude ".*_test\\.cpp$"
          --object-directory ${PROJECT_BINARY_DIR}
          --exclude-directories "${PROJECT_BINARY_DIR}/CMakeFiles/[0-9.]+"
          --exclude-throw-branches --exclude-unreachable-branches
          --exclude-branches-by-pattern ".*\\bassert\\("
          --json ${coverage_dir}/coverage.json
          --html-details ${coverage_dir}/index.html
          # Only this build's data files: other build folders may hold a
          # wine prefix whose drive Z: leads to the whole file system.
          ${PROJECT_BINARY_DIR}
  COMMAND ${V3UPGRADE_GCOVR} --root ${PROJECT_SOURCE_DIR} --add-tracefile ${coverage_dir}/coverage.json
          --txt --sort-uncovered
  COMMAND ${V3UPGRADE_GCOVR} --root ${PROJECT_SOURCE_DIR} --add-tracefile ${coverage_dir}/coverage.json
          --txt --branches --sort-uncovered --print-summary
          --fail-under-line 100 --fail-under-branch ${V3UPGRADE_BRANCH_COVERAGE_MIN}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  VERBATIM
  COMMENT "Coverage of records/, upgrade/ and platform/ (line by line: ${coverage_dir}/index.html)")

# coverage_reset: removes the data files of earlier test runs, so that the
# report counts the last run alone and a rebuilt program never meets data
# of its earlier build (libgcov would complain on the error stream, which
# the end-to-end tests require to be empty).
add_custom_target(coverage_reset
  COMMAND ${CMAKE_COMMAND} -DFOLDER=${PROJECT_BINARY_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/remove_coverage_data.cmake
  VERBATIM
  COMMENT "Removing the coverage data of earlier runs")
