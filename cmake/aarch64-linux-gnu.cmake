# Cross build for little-endian arm64 Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu), the test suite run under qemu-aarch64-static.
#
#   cmake/aarch64-sysroot.sh build-arm64/sysroot
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DARDUN_AARCH64_SYSROOT=build-arm64/sysroot
#
# ARDUN_AARCH64_SYSROOT holds what the cross toolchain lacks (liblog,
# Google Benchmark), unpacked from Debian's arm64 packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(ARDUN_AARCH64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ARDUN_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ARDUN_AARCH64_TRIPLE}-g++)
set(ARDUN_AARCH64_RUNTIME /usr/${ARDUN_AARCH64_TRIPLE})

# try_compile projects see the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARDUN_AARCH64_SYSROOT)
if(NOT ARDUN_AARCH64_SYSROOT AND DEFINED ENV{ARDUN_AARCH64_SYSROOT})
  set(ARDUN_AARCH64_SYSROOT $ENV{ARDUN_AARCH64_SYSROOT})
endif()
if(ARDUN_AARCH64_SYSROOT)
  get_filename_component(ARDUN_AARCH64_SYSROOT ${ARDUN_AARCH64_SYSROOT} ABSOLUTE)
  set(ARDUN_AARCH64_SYSROOT ${ARDUN_AARCH64_SYSROOT} CACHE PATH "arm64 libraries beyond the cross toolchain")
endif()

set(CMAKE_FIND_ROOT_PATH ${ARDUN_AARCH64_SYSROOT} ${ARDUN_AARCH64_RUNTIME})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No binfmt handler is assumed: every arm64 program the build or the tests
# run goes through the emulator, which finds the arm64 loader and C library
# under the cross runtime. ARDUN_EMULATOR tells the tests they run emulated
# (tests/sandbox/sandbox.h: sandbox::emulator()).
find_program(ARDUN_QEMU_AARCH64 qemu-aarch64-static qemu-aarch64)
find_program(ARDUN_ENV env)
if(ARDUN_QEMU_AARCH64 AND ARDUN_ENV)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARDUN_ENV} ARDUN_EMULATOR=qemu-user
      ${ARDUN_QEMU_AARCH64} -L ${ARDUN_AARCH64_RUNTIME})
endif()
