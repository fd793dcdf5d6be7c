# Cross-builds grizzen and its tests for 64-bit big-endian IBM Z Linux
# (g++-s390x-linux-gnu); the tests run under qemu-s390x-static:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(GRIZZEN_CROSS_TRIPLE s390x-linux-gnu)
set(GRIZZEN_CROSS_PROCESSOR s390x)
set(GRIZZEN_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
