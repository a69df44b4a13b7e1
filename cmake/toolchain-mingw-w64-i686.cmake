# Cross-builds 32-bit Windows programs with Debian's mingw-w64 compiler
# (g++-mingw-w64-i686), which run on 32-bit and 64-bit Windows, tested under
# 32-bit wine with a 32-bit prefix (see wine-run).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(V3UPGRADE_MINGW_TRIPLE i686-w64-mingw32)
set(V3UPGRADE_WINE_RUN_ARGS --win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_cross.cmake)
