#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip's libraries for MSVC: quib.def and the import library
# quib.lib name every function the header declares, and nothing else.
#     check_import_lib.sh WINDOWS_BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1" source="$2"
nm="${NM:-x86_64-w64-mingw32-nm}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
grep -o '^QUIB_API [^(]*(' "$source/src/lzss/include/quib/lzss.h" | sed -E 's/.*[ *]([a-z_0-9]+)\($/\1/' |
  sort >"$scratch/api"
sed -n 's/^ *\(quib_[a-z_0-9]*\).*/\1/p' "$build/src/lzss/quib.def" | sort >"$scratch/def"
"$nm" "$build/src/lzss/quib.lib" | sed -n 's/.* I __imp_\(.*\)$/\1/p' | sort >"$scratch/lib"
diff "$scratch/api" "$scratch/def"
diff "$scratch/api" "$scratch/lib"
echo "quib.def and quib.lib: $(wc -l <"$scratch/api") exports, as the header declares"
