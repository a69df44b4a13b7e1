# Cross-builds for 64-bit ARM Linux (Debian's arm64: a Raspberry Pi 3 or
# later with a 64-bit system) with Debian's cross compiler
# (g++-aarch64-linux-gnu) and runs what it builds under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(V3UPGRADE_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

# CTest runs every built program through this, test discovery included. The
# -L root is where qemu finds the target's dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${V3UPGRADE_CROSS_ROOT})
