# SPDX-License-Identifier: MIT
# WebAssembly, with Debian's clang, lld (wasm-ld), wasi-libc and libc++ for
# wasm32 (packages clang, lld, wasi-libc, libc++-dev-wasm32,
# libclang-rt-dev-wasm32): the module the JavaScript package loads.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# A library and a module, nothing to run on this machine while configuring.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The platform's file (cmake/Platform/WASI.cmake), which CMake lacks.
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
# 128-bit vectors, which every current browser and Node since 16 run: the
# decoder's wide copies become one load and one store each.
set(CMAKE_C_FLAGS_INIT "-msimd128")
set(CMAKE_CXX_FLAGS_INIT "-msimd128")
