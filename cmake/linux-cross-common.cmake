# The part of the Linux cross toolchain files shared by every target; the
# including file sets GRIZZEN_CROSS_TRIPLE, GRIZZEN_CROSS_PROCESSOR and
# GRIZZEN_QEMU_ARCH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${GRIZZEN_CROSS_PROCESSOR})

# Debian's cross compilers (g++-<triplet>) and their libraries in
# /usr/<triplet>.
set(CMAKE_C_COMPILER ${GRIZZEN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${GRIZZEN_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${GRIZZEN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The built programs run on this machine under qemu's user-mode emulator,
# which finds the target's loader and libraries below -L; no binfmt set-up
# is needed. ctest and the test discovery run the test programs this way.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-${GRIZZEN_QEMU_ARCH}-static -L /usr/${GRIZZEN_CROSS_TRIPLE})
