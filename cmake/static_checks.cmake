# clang_tidy and cppcheck: static checks over every source file in this
# build's compile database (compile_commands.json), each failing on any
# finding. clang-tidy takes its checks from .clang-tidy at the top of the
# source tree; cppcheck's settings are here.

find_program(V3UPGRADE_CLANG_TIDY NAMES clang-tidy-14 clang-tidy)
find_program(V3UPGRADE_RUN_CLANG_TIDY NAMES run-clang-tidy-14 run-clang-tidy)
find_program(V3UPGRADE_CPPCHECK cppcheck)
cmake_host_system_information(RESULT check_jobs QUERY NUMBER_OF_LOGICAL_CORES)

if(V3UPGRADE_CLANG_TIDY AND V3UPGRADE_RUN_CLANG_TIDY)
  add_custom_target(clang_tidy
    COMMAND ${V3UPGRADE_RUN_CLANG_TIDY} -quiet -j ${check_jobs}
            -clang-tidy-binary ${V3UPGRADE_CLANG_TIDY} -p ${PROJECT_BINARY_DIR}
            "^${PROJECT_SOURCE_DIR}/"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    VERBATIM
    COMMENT "clang-tidy over the compile database")
endif()

if(V3UPGRADE_CPPCHECK)
  set(cppcheck_dir ${PROJECT_BINARY_DIR}/cppcheck)
  add_custom_target(cppcheck
    COMMAND ${CMAKE_COMMAND} -E make_directory ${cppcheck_dir}
    COMMAND ${V3UPGRADE_CPPCHECK} --project=${PROJECT_BINARY_DIR}/compile_commands.json
            --cppcheck-build-dir=${cppcheck_dir} -j ${check_jobs}
            --std=c++20 --library=posix --library=googletest
            --enable=warning,style,performance,portability --inline-suppr
            --error-exitcode=1 --quiet
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    VERBATIM
    COMMENT "cppcheck over the compile database")
endif()
