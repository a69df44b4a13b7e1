# Cross-builds for 32-bit ARMv6 Linux with software floating point (the
# first Raspberry Pi, the Pi Zero: armv6l) with Debian's armel cross compiler
# (g++-arm-linux-gnueabi), and runs what it builds under qemu-user as an
# ARM1176, the Pi's processor. Debian's armel targets ARMv5, which has no
# LDREX/STREX: there std::atomic<const char*> is not always lock-free, and
# platform/process_posix.cpp's static_assert fails. With -march=armv6 the
# compiler uses the word-sized LDREX/STREX and the CP15 barrier of ARMv6 (the
# byte, halfword and doubleword forms would need ARMv6K; nothing uses them),
# with no libatomic. The libraries (built for ARMv5) do their own atomics
# through the kernel's user helpers, which every ARM Linux has. As Debian's
# armel is not this architecture, only the static tarball is made from it:
# being static, no system library's ABI matters.
set(CMAKE_SYSTEM_PROCESSOR armv6l)
set(V3UPGRADE_CROSS_TRIPLE arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
set(CMAKE_C_FLAGS_INIT "-march=armv6 -marm -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -marm -mfloat-abi=soft")
set(V3UPGRADE_TARBALL_ONLY ON)

# CTest runs every built program through this, test discovery included. The
# -L root is where qemu finds the target's dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176 -L ${V3UPGRADE_CROSS_ROOT})
