# Cross build for 64-bit Arm Linux with Debian's cross compilers (g++-aarch64-linux-gnu), its
# tests run under qemu-user:
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
# Add -DGAPCOVER_CROSS_CXX=clang++ to compile with clang against the same libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(GAPCOVER_CROSS_CXX aarch64-linux-gnu-g++ CACHE STRING "The C++ cross compiler")
if(GAPCOVER_CROSS_CXX MATCHES "clang")
  set(CMAKE_CXX_COMPILER ${GAPCOVER_CROSS_CXX})
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
  set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
else()
  set(CMAKE_CXX_COMPILER ${GAPCOVER_CROSS_CXX})
  set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
endif()

# The target's libraries and headers only; programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
