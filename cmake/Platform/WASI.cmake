# SPDX-License-Identifier: MIT
# WebAssembly with WASI's C library, as cmake/wasm32-wasi.cmake builds
# for it: static libraries and modules (.wasm), nothing shared.
set(CMAKE_EXECUTABLE_SUFFIX ".wasm")
set(CMAKE_STATIC_LIBRARY_PREFIX "lib")
set(CMAKE_STATIC_LIBRARY_SUFFIX ".a")
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
