# Cross-builds 64-bit Windows programs with Debian's mingw-w64 compiler
# (g++-mingw-w64-x86-64), tested under 64-bit wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(V3UPGRADE_MINGW_TRIPLE x86_64-w64-mingw32)
set(V3UPGRADE_WINE_RUN_ARGS "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw_cross.cmake)
