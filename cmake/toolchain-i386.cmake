# Cross-builds for 32-bit x86 Linux (Debian's i386, which needs an i686) with
# Debian's cross compiler (g++-i686-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(V3UPGRADE_CROSS_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

# CTest runs every built program through this, test discovery included: the
# target's own dynamic loader, given the target's libraries, runs it natively
# on an x86-64 kernel (which runs 32-bit programs through its compatibility
# layer, as it does on a 64-bit PC with a 32-bit system). Not qemu-i386: its
# version 7.2 hangs after fork in dynamically linked programs, and the tests
# fork to start the program under test. Natively, the tests also meet the
# kernel's real 32-bit system calls and structures (stat, getdents) rather
# than qemu's translation of them, and take a fraction of the time.
set(CMAKE_CROSSCOMPILING_EMULATOR ${V3UPGRADE_CROSS_ROOT}/lib/ld-linux.so.2
    --library-path ${V3UPGRADE_CROSS_ROOT}/lib)
