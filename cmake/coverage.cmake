# coverage_report: line and branch coverage of upgrade/ and records/ (their
# unit tests left out) from the .gcda files that the last test run left.
# Prints the lines report, the branches report and a summary, and fails when
# a line is not covered or branch coverage falls below
# V3UPGRADE_BRANCH_COVERAGE_MIN percent. Branches that only the compiler made
# (exception unwinding, code it proved unreachable) are not counted; every
# other excluded line or branch carries a GCOVR_EXCL marker and a comment
# saying why. The details, line by line, go to coverage/index.html.

find_program(V3UPGRADE_GCOVR gcovr REQUIRED)
set(V3UPGRADE_BRANCH_COVERAGE_MIN 90 CACHE STRING "Lowest branch coverage (percent) that passes")

set(coverage_dir ${PROJECT_BINARY_DIR}/coverage)
add_custom_target(coverage_report
  COMMAND ${CMAKE_COMMAND} -E make_directory ${coverage_dir}
  COMMAND ${V3UPGRADE_GCOVR} --root ${PROJECT_SOURCE_DIR}
          --filter ${PROJECT_SOURCE_DIR}/upgrade/ --filter ${PROJECT_SOURCE_DIR}/records/
          --exclude ".*_test\\.cpp$"
          --object-directory ${PROJECT_BINARY_DIR}
          --exclude-throw-branches --exclude-unreachable-branches
          --json ${coverage_dir}/coverage.json
          --html-details ${coverage_dir}/index.html
  COMMAND ${V3UPGRADE_GCOVR} --root ${PROJECT_SOURCE_DIR} --add-tracefile ${coverage_dir}/coverage.json
          --txt --sort-uncovered
  COMMAND ${V3UPGRADE_GCOVR} --root ${PROJECT_SOURCE_DIR} --add-tracefile ${coverage_dir}/coverage.json
          --txt --branches --sort-uncovered --print-summary
          --fail-under-line 100 --fail-under-branch ${V3UPGRADE_BRANCH_COVERAGE_MIN}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  VERBATIM
  COMMENT "Coverage of upgrade/ and records/ (line by line: ${coverage_dir}/index.html)")
