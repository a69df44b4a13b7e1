# What every cross-build for Linux shares, included by its toolchain file
# once that has set V3UPGRADE_CROSS_TRIPLE (the GNU triple of Debian's cross
# compiler, g++-<triple> without its version) and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${V3UPGRADE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${V3UPGRADE_CROSS_TRIPLE}-g++)

# Libraries and headers come from the target's own root, never the host's
# (so no host GoogleTest is picked up); programs still come from the host.
set(V3UPGRADE_CROSS_ROOT /usr/${V3UPGRADE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${V3UPGRADE_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
