#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a Debian or Ubuntu user gets them: lintian finds
# no error in them; installed with dpkg into the system's own paths, the
# programs decode the sample and round-trip a file, a C program builds on
# the library through pkg-config and a CMake project through
# find_package; removed again, they leave none of their files behind.
# Changes the machine it runs on, so it is for CI (as root) only.
#     check_deb.sh DEB_BUILD_DIR SOURCE_DIR
set -euo pipefail
fail() { echo "$*" >&2; exit 1; }
installed() { [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == *'install ok installed'* ]]; }
build="$(cd "$1" && pwd)" source="$(cd "$2" && pwd)"
[ "$(id -u)" = 0 ] || fail "installs packages into the system: run as root"
packages=(quib libquib1 libquib-dev)
debs=()
for p in "${packages[@]}"; do
  debs+=("$(ls "$build/${p}"_*.deb)")
  installed "$p" && fail "$p is installed already"
done
scratch="$(mktemp -d)"
# Whatever happens, the machine is left without the packages.
trap 'rm -rf "$scratch"; dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true' EXIT

lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "${debs[@]}"

# Built with Debian's hardening: each binary bound at start with a
# read-only relocation table (relro, now), the stack protector in it, the
# programs position-independent and their fortified calls in.
unpacked="$scratch/unpacked"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked"; done
for binary in "$unpacked"/usr/bin/quib "$unpacked"/usr/bin/quib-pack "$unpacked"/usr/lib/*/libquib.so.1.*; do
  dynamic="$(readelf -dW "$binary")"
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "$binary: not bound now"
  grep -q 'GNU_RELRO' <<<"$(readelf -lW "$binary")" || fail "$binary: no relro"
  grep -q '__stack_chk_fail' <<<"$(nm -D "$binary")" || fail "$binary: no stack protector"
done
for program in "$unpacked"/usr/bin/quib "$unpacked"/usr/bin/quib-pack; do
  grep -q 'Position-Independent Executable' <<<"$(readelf -hW "$program")" || fail "$program: not PIE"
done
grep -q '__[a-z]*printf_chk' <<<"$(nm -D "$unpacked/usr/bin/quib-pack")" || fail "quib-pack: no fortified calls"
# The symbols file names every function the library exports, and no other.
library_deb="$(ls "$build"/libquib1_*.deb)"
dpkg-deb -e "$library_deb" "$scratch/control"
exported="$(nm -D --defined-only "$unpacked"/usr/lib/*/libquib.so.1.* | awk '{print $3}' | sort)"
listed="$(sed -n 's/^ \([a-z_0-9]*\)@Base .*/\1/p' "$scratch/control/symbols" | sort)"
[[ "$exported" == "$listed" ]] || fail "the symbols file and the library differ: $(diff <(echo "$listed") <(echo "$exported"))"
[[ ! -e "$scratch/control/postinst" ]] || fail "libquib1: a postinst (its trigger runs ldconfig)"
# The library's guide goes with its development files.
[[ -f "$unpacked/usr/share/doc/libquib-dev/library.md" ]] || fail "libquib-dev: no library.md"
[[ ! -e "$unpacked/usr/share/doc/quib/library.md" ]] || fail "quib: library.md is libquib-dev's"
# (The listing is read whole: grep -q would leave early, and dpkg-deb's
# broken pipe fail the line.)
for deb in "${debs[@]}"; do
  listing="$(dpkg-deb -c "$deb")"
  grep -q '/usr/share/doc/[^/]*/copyright$' <<<"$listing" || fail "$deb: no copyright"
  grep -q '/usr/share/doc/[^/]*/changelog.Debian.gz$' <<<"$listing" || fail "$deb: no changelog"
done

dpkg -i "${debs[@]}" || DEBIAN_FRONTEND=noninteractive apt-get -f install -y -q
for p in "${packages[@]}"; do dpkg -L "$p"; done | sort -u >"$scratch/files"

# The programs, from the system's PATH.
/usr/bin/quib "$source/examples/sample.kd" "$scratch/sample.out"
cmp "$scratch/sample.out" "$source/examples/sample.txt"
/usr/bin/quib-pack -q "$source/examples/sample.txt" "$scratch/again.kd"
cmp "$scratch/again.kd" "$source/examples/sample.kd"
man -w quib >/dev/null 2>&1 || test -f /usr/share/man/man1/quib.1.gz

# Building on the installed library, shared and static.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror "$source/tests/package/c_consumer.c" $(pkg-config --cflags --libs quib) \
   -o "$scratch/shared"
grep -q 'NEEDED.*\[libquib\.so\.1\]' <<<"$(readelf -d "$scratch/shared")"
"$scratch/shared"
# shellcheck disable=SC2046
cc -std=c99 "$source/examples/decode_file.c" $(pkg-config --cflags --libs quib) -o "$scratch/decode_file"
"$scratch/decode_file" "$source/examples/sample.kd" "$scratch/decoded"
cmp "$scratch/decoded" "$source/examples/sample.txt"
for static in OFF ON; do
  cmake -S "$source/tests/package/cmake_consumer" -B "$scratch/consumer-$static" \
        -Dquib_USE_STATIC_LIBS="$static" >/dev/null
  cmake --build "$scratch/consumer-$static" >/dev/null
  "$scratch/consumer-$static/consumer"
done

dpkg -r libquib-dev libquib1 quib
for p in "${packages[@]}"; do
  installed "$p" && fail "$p is still installed"
done
# Nothing of them is kept as configuration either.
dpkg --purge libquib-dev libquib1 quib
left=()
while read -r f; do
  [ -e "$f" ] && [ ! -d "$f" ] && left+=("$f")
done <"$scratch/files"
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
echo "packages: ${packages[*]}: installed, used and removed"
