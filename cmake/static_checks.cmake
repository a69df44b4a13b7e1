# clang_tidy and cppcheck: static checks over the source files of this
# build's compile database (compile_commands.json) under
# V3UPGRADE_CHECKED_SOURCES, each failing on any finding. clang-tidy takes its
# checks from .clang-tidy at the top of the source tree; cppcheck's settings
# are here, and the findings it is told to pass over are listed, each with its
# reason, in cppcheck_suppressions.txt beside this file.

find_program(V3UPGRADE_CLANG_TIDY NAMES clang-tidy-14 clang-tidy)
find_program(V3UPGRADE_RUN_CLANG_TIDY NAMES run-clang-tidy-14 run-clang-tidy)
find_program(V3UPGRADE_CPPCHECK cppcheck)
set(V3UPGRADE_CHECKED_SOURCES ${PROJECT_SOURCE_DIR} CACHE PATH
    "The folder whose source files the static checks cover")
cmake_host_system_information(RESULT check_jobs QUERY NUMBER_OF_LOGICAL_CORES)

if(V3UPGRADE_CLANG_TIDY AND V3UPGRADE_RUN_CLANG_TIDY)
  add_custom_target(clang_tidy
    COMMAND ${CMAKE_COMMAND}
            -DTOOL=clang-tidy
            "-DCOMMAND=${V3UPGRADE_RUN_CLANG_TIDY};-quiet;-j;${check_jobs};-clang-tidy-binary;${V3UPGRADE_CLANG_TIDY};-p;${PROJECT_BINARY_DIR};^${V3UPGRADE_CHECKED_SOURCES}/"
            "-DLIST_CHECKS=${V3UPGRADE_CLANG_TIDY};--list-checks;-p;${PROJECT_BINARY_DIR};${PROJECT_SOURCE_DIR}/main.cpp"
            -P ${CMAKE_CURRENT_LIST_DIR}/run_static_check.cmake
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    VERBATIM)
endif()

if(V3UPGRADE_CPPCHECK)
  set(cppcheck_dir ${PROJECT_BINARY_DIR}/cppcheck)
  add_custom_target(cppcheck
    COMMAND ${CMAKE_COMMAND} -E make_directory ${cppcheck_dir}
    COMMAND ${CMAKE_COMMAND}
            -DTOOL=cppcheck
            "-DCOMMAND=${V3UPGRADE_CPPCHECK};--project=${PROJECT_BINARY_DIR}/compile_commands.json;--file-filter=${V3UPGRADE_CHECKED_SOURCES}/*;--cppcheck-build-dir=${cppcheck_dir};-j;${check_jobs};--std=c++20;--library=posix;--library=googletest;--enable=warning,style,performance,portability;--inconclusive;--suppressions-list=${CMAKE_CURRENT_LIST_DIR}/cppcheck_suppressions.txt;--error-exitcode=1"
            -P ${CMAKE_CURRENT_LIST_DIR}/run_static_check.cmake
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    VERBATIM)
endif()
