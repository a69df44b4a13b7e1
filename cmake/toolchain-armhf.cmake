# Cross-builds for 32-bit ARM Linux with hardware floating point (Debian's
# armhf: ARMv7 or later, a Raspberry Pi 2 or later with a 32-bit system) with
# Debian's cross compiler (g++-arm-linux-gnueabihf) and runs what it builds
# under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(V3UPGRADE_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

# CTest runs every built program through this, test discovery included. The
# -L root is where qemu finds the target's dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${V3UPGRADE_CROSS_ROOT})
