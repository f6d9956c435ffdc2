#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# (Listings go to grep as here-strings: a grep -q that stops reading early
# would fail a pipe under pipefail.)
# The Windows library as its users get it: installed into a scratch prefix,
# a C99 program cross-built against quib.dll through its import library
# (and once against the static library) decodes the shipped sample under
# wine; the DLL exports exactly the API; the drop target decodes what is
# dropped on it.
#     check_windows.sh WINDOWS_BUILD_DIR SOURCE_DIR WINE
set -euo pipefail
fail() { echo "$*" >&2; exit 1; }
build="$1" source="$(cd "$2" && pwd)" wine="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
prefix="$scratch/prefix"
cc=x86_64-w64-mingw32-gcc
c99=(-std=c99 -Wall -Wextra -pedantic -Werror -I"$prefix/include")

mkdir "$scratch/dll" "$scratch/static"
"$cc" "${c99[@]}" "$source/examples/decode_file.c" -L"$prefix/lib" -lquib -lshell32 -o "$scratch/dll/decode_file.exe"
grep -q 'DLL Name: quib\.dll' <<<"$(x86_64-w64-mingw32-objdump -p "$scratch/dll/decode_file.exe")"
cp "$prefix/quib.dll" "$scratch/dll/"
"$cc" "${c99[@]}" "$source/examples/decode_file.c" "$prefix/lib/libquib.a" -lshell32 -o "$scratch/static/decode_file.exe"
grep -qi 'quib\.dll' <<<"$(x86_64-w64-mingw32-objdump -p "$scratch/static/decode_file.exe")" && fail "the static program needs quib.dll"
for kind in dll static; do
  (cd "$scratch/$kind" && "$wine" decode_file.exe "$source/examples/sample.kd" sample.out </dev/null)
  cmp "$scratch/$kind/sample.out" "$source/examples/sample.txt"
done
# A Japanese name, which the western code page lacks: opened through the
# wide API all the same.
name="サンプル"
cp "$source/examples/sample.kd" "$scratch/dll/$name.kd"
(cd "$scratch/dll" && LC_ALL=en_US.UTF-8 "$wine" decode_file.exe "$name.kd" "$name.txt" </dev/null)
cmp "$scratch/dll/$name.txt" "$source/examples/sample.txt"

grep -o '^QUIB_API [^(]*(' "$prefix/include/quib/lzss.h" | sed -E 's/.*[ *]([a-z_0-9]+)\($/\1/' | sort >"$scratch/api"
x86_64-w64-mingw32-objdump -p "$prefix/quib.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort >"$scratch/exported"
diff "$scratch/api" "$scratch/exported"
test -f "$prefix/lib/libquib.dll.a" && test -f "$prefix/docs/library.md"

# The drop target, as Explorer starts it for files dropped on it (one
# name with a space, as Explorer quotes it): each container decoded beside
# itself, a file that is none told and leaving nothing, and the window
# waiting for a key (given here on standard input).
drop="$scratch/drop"
mkdir "$drop"
cp "$prefix/quib-pack.exe" "$prefix/quib.dll" "$prefix/Unpack here.cmd" "$drop/"
cp "$source/examples/sample.kd" "$drop/my sample.kd"
echo "no container" >"$drop/bad.kd"
printf 'call "%%~dp0Unpack here.cmd" "my sample.kd" bad.kd\r\n' >"$drop/drop.cmd"
# (Its status is the last command's, pause's; the failed file shows in what it says.)
shown="$(cd "$drop" && echo | "$wine" cmd /c drop.cmd 2>&1)" || true
cmp "$drop/my sample.kd.bin" "$source/examples/sample.txt"
[[ ! -e "$drop/bad.kd.bin" ]] || fail "the drop target left bad.kd.bin"
grep -q "Can't read file: bad.kd" <<<"$shown" || fail "the drop target did not tell the bad file: $shown"
grep -qi "press any key" <<<"$shown" || fail "the drop target's window does not wait: $shown"
echo "Windows library: all checks passed"
