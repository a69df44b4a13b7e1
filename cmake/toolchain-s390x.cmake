# Cross-builds for 64-bit big-endian s390x Linux with Debian's cross compiler
# (g++-s390x-linux-gnu) and runs what it builds under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(V3UPGRADE_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

# CTest runs every built program through this, test discovery included. The
# -L root is where qemu finds the target's dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L ${V3UPGRADE_CROSS_ROOT})
