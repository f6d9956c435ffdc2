# SPDX-License-Identifier: MIT
# Cross builds for other Linux CPUs with Debian's cross compilers
# (g++-TRIPLE), for testing that every CPU gives the same bytes:
#     -DQUIB_TARGET_TRIPLE=s390x-linux-gnu -DQUIB_TARGET_QEMU=s390x
# The programs and tests link statically, so they run without the target's
# libraries: under qemu-user (QUIB_TARGET_QEMU), or natively where the host
# runs the target's code itself (i686 on x86-64: leave QUIB_TARGET_QEMU
# empty).
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${QUIB_TARGET_TRIPLE}")

set(CMAKE_C_COMPILER ${QUIB_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUIB_TARGET_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QUIB_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
if(QUIB_TARGET_QEMU)
  find_program(QUIB_QEMU qemu-${QUIB_TARGET_QEMU} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUIB_QEMU})
endif()
# Carried into try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUIB_TARGET_TRIPLE QUIB_TARGET_QEMU)
