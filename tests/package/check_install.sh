#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library as its users get it: installed into a scratch prefix, which
# is then moved (the package must not name where it was installed), and
# built on from C99 through pkg-config (shared and static) and from a CMake
# project through find_package. Also: exactly the API is exported, the
# SONAME carries the major version, and the installed programs run from
# the prefix with nothing set.
#     check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
fail() { echo "$*" >&2; exit 1; }
build="$1" source="$(cd "$2" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/installed" >/dev/null
mv "$scratch/installed" "$scratch/moved"
prefix="$scratch/moved"

PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name quib.pc)")"
export PKG_CONFIG_PATH
header="$prefix/include/quib/lzss.h"
version="$(sed -n 's/^#define QUIB_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/quib/version.h")"
test "$(pkg-config --modversion quib)" = "$version"
libdir="$(pkg-config --variable=libdir quib)"
test -f "$libdir/libquib.a"

cc="${CC:-cc}"
c99=(-std=c99 -Wall -Wextra -pedantic -Werror)
# shellcheck disable=SC2046
"$cc" "${c99[@]}" "$source/tests/package/c_consumer.c" $(pkg-config --cflags --libs quib) -o "$scratch/shared"
grep -q 'NEEDED.*\[libquib\.so\.1\]' <<<"$(readelf -d "$scratch/shared")"
LD_LIBRARY_PATH="$libdir" "$scratch/shared"
# shellcheck disable=SC2046
"$cc" "${c99[@]}" "$source/tests/package/c_consumer.c" $(pkg-config --cflags quib) "$libdir/libquib.a" -o "$scratch/static"
grep -q 'libquib' <<<"$(readelf -d "$scratch/static")" && fail "the static program needs libquib"
"$scratch/static"

# The documented example decodes the shipped sample.
# shellcheck disable=SC2046
"$cc" "${c99[@]}" "$source/examples/decode_file.c" $(pkg-config --cflags --libs quib) -o "$scratch/decode_file"
LD_LIBRARY_PATH="$libdir" "$scratch/decode_file" "$source/examples/sample.kd" "$scratch/sample.out"
cmp "$scratch/sample.out" "$source/examples/sample.txt"

# A tool with an lzss_decode of its own links libquib statically and keeps
# its own function.
# shellcheck disable=SC2046
"$cc" "${c99[@]}" "$source/tests/package/collision/main.c" "$source/tests/package/collision/own_codec.c" \
      $(pkg-config --cflags quib) "$libdir/libquib.a" -o "$scratch/collision"
"$scratch/collision"

# Exported: the functions the header declares, nothing else, and all of
# them with the quib_ prefix.
grep -o '^QUIB_API [^(]*(' "$header" | sed -E 's/.*[ *]([a-z_0-9]+)\($/\1/' | sort >"$scratch/api"
nm -D --defined-only "$libdir/libquib.so" | awk '{print $3}' | sort >"$scratch/exported"
diff "$scratch/api" "$scratch/exported"
grep -v '^quib_' "$scratch/exported" && fail "exported without the quib_ prefix"
grep -q 'SONAME.*\[libquib\.so\.1\]' <<<"$(readelf -d "$libdir/libquib.so")"

# find_package, shared and static.
for static in OFF ON; do
  cmake -S "$source/tests/package/cmake_consumer" -B "$scratch/consumer-$static" \
        -DCMAKE_PREFIX_PATH="$prefix" -Dquib_USE_STATIC_LIBS="$static" >/dev/null
  cmake --build "$scratch/consumer-$static" >/dev/null
  "$scratch/consumer-$static/consumer"
done
grep -q 'NEEDED.*\[libquib\.so\.1\]' <<<"$(readelf -d "$scratch/consumer-OFF/consumer")"
grep -q 'libquib' <<<"$(readelf -d "$scratch/consumer-ON/consumer")" && fail "the static consumer needs libquib"
# A project that builds quib inside it: quib::quib and quib::quib_static,
# and none of quib's tests (GoogleTest not needed) or programs.
cmake -S "$source/tests/package/subdirectory_consumer" -B "$scratch/subdirectory" \
      -DQUIB_SOURCE_DIR="$source" >/dev/null
cmake --build "$scratch/subdirectory" >/dev/null
"$scratch/subdirectory/consumer"
"$scratch/subdirectory/consumer_static"
find "$scratch/subdirectory" -name 'quib_pack_cli_test' -o -name 'quib-pack' | grep . && fail "a subproject built tests or programs"
# A version the package does not satisfy is refused.
cat >"$scratch/too_new.cmake" <<'CMAKE'
find_package(quib 2.0 CONFIG QUIET)
if(quib_FOUND)
  message(FATAL_ERROR "quib 2.0 accepted")
endif()
CMAKE
cmake -DCMAKE_PREFIX_PATH="$prefix" -P "$scratch/too_new.cmake"

# The programs, from the prefix, with an empty environment.
env -i "$prefix/bin/quib" "$source/examples/sample.kd" "$scratch/programs.out"
cmp "$scratch/programs.out" "$source/examples/sample.txt"
test -f "$prefix/share/man/man1/quib.1" && test -f "$prefix/share/man/man1/quib-pack.1"
echo "installed package: all checks passed"
