#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The JavaScript package (preset js), built in a folder of this build's
# and run through its own tests, which compare it with this build's
# quib-pack. Skipped (77) where the WebAssembly tool chain or Node is
# missing: clang, lld, wasi-libc, libc++-dev-wasm32, nodejs, npm.
#     check_js.sh BUILD_DIR SOURCE_DIR QUIB_PACK
set -euo pipefail
build="$1"
source="$2"
export QUIB_PACK="$3"

for tool in clang++ wasm-ld node npm; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
echo '#include <cstring>' | clang++ --target=wasm32-wasi -x c++ -fsyntax-only - 2>/dev/null ||
  { echo "no WebAssembly C++ library (wasi-libc, libc++-dev-wasm32): skipped"; exit 77; }

cmake --preset js -S "$source" -B "$build/js-package" >/dev/null
cmake --build "$build/js-package"
ctest --test-dir "$build/js-package" --output-on-failure
