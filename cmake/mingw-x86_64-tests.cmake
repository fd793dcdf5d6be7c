# The 64-bit Windows toolchain for the Windows unit tests: the same as
# mingw-x86_64.cmake, but with the compiler's posix thread model, whose C++
# library has the std::mutex GoogleTest needs. The exes users are given keep
# the win32 thread model.
#   cmake -S . -B build-win64-tests -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64-tests.cmake
include(${CMAKE_CURRENT_LIST_DIR}/mingw-x86_64.cmake)
set(CMAKE_C_COMPILER ${GRIZZEN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GRIZZEN_MINGW_TRIPLE}-g++-posix)
set(GRIZZEN_WINDOWS_UNIT_TESTS ON)
