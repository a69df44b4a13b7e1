# What the Windows toolchains share: Debian's mingw-w64 compilers of the
# POSIX thread model for V3UPGRADE_MINGW_TRIPLE (GoogleTest needs std::mutex,
# which the win32 thread model's library lacks), its libraries alone, and
# every program linked statically, so that it needs no DLL beside it, on
# Windows or under wine. CTest runs every built program through wine-run,
# test discovery included, with V3UPGRADE_WINE_RUN_ARGS and a prefix of the
# build's own.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${V3UPGRADE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${V3UPGRADE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${V3UPGRADE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${V3UPGRADE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${V3UPGRADE_WINE_RUN_ARGS}
                                  ${CMAKE_BINARY_DIR}/wine)
