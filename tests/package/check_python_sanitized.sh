#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python module's tests once more, the extension built with the
# address and undefined-behaviour sanitizers (the interpreter loads the
# address sanitizer's runtime first). Any report fails the run.
#     check_python_sanitized.sh SOURCE_DIR PROGRAMS_DIR
set -euo pipefail
source="$(cd "$1" && pwd)" programs="$(cd "$2" && pwd)"
python=/usr/bin/python3
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$python" -m venv --system-site-packages "$scratch/venv"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# A build of its own, apart from the tree's: nothing unsanitized reused.
cp -r "$source/python" "$scratch/python"
rm -rf "$scratch/python/build" "$scratch/python/lzss" "$scratch/python"/*.egg-info
cp -r "$source/src" "$source/CMakeLists.txt" "$source/LICENSE" "$scratch/"
(cd "$scratch/python" && CFLAGS="$flags" LDFLAGS="$flags" \
   "$scratch/venv/bin/python" -m pip install --quiet --no-build-isolation --no-index .)
runtime="$(gcc -print-file-name=libasan.so)"
cd "$scratch"
LD_PRELOAD="$runtime" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  QUIB_PROGRAMS="$programs" "$scratch/venv/bin/python" -m pytest -q -p no:cacheprovider \
  -k "not constant_memory and not runs_out_of_memory" "$source/python/tests"
