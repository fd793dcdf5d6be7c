# Cross-builds grizzen and its tests for 32-bit x86 Linux (g++-i686-linux-gnu),
# where size_t is 32 bits wide; the tests run under qemu-i386-static:
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
set(GRIZZEN_CROSS_TRIPLE i686-linux-gnu)
set(GRIZZEN_CROSS_PROCESSOR i686)
set(GRIZZEN_QEMU_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)

# Linked statically: under qemu-i386-static 7.2 (Debian 12) the child of
# fork() in a dynamically linked 32-bit program spins for ever before it
# reaches exec, which would hang every test that runs the tool. vfork,
# posix_spawn and a static fork() are not affected.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
