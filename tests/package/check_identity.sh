#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The same bytes on every CPU: the same inputs packed by every build, on
# one thread and on three, at the default level and at -1 and -5, give
# byte-identical containers, and every build's quib decodes every build's
# containers back to the input.
#     check_identity.sh BUILD_DIR[:EMULATOR] ...
# (BUILD_DIR/bin holds quib and quib-pack; EMULATOR, such as qemu-s390x,
# runs them when the build is for another CPU.)
set -euo pipefail
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Real text and an executable of this machine, a periodic input, and tiny
# and odd sizes.
inputs=()
add() { inputs+=("$scratch/$1"); }
find /usr/share/man -name '*.gz' 2>/dev/null | sort | head -400 | xargs -r zcat 2>/dev/null | head -c 3000000 >"$scratch/text" || true
add text
head -c 3000001 "$(command -v cmake)" >"$scratch/executable"
add executable
yes abcabd | head -c 700003 >"$scratch/periodic" || true
add periodic
for n in 0 1 2 3 63 64 65 1001; do head -c "$n" "$scratch/text" >"$scratch/tiny$n"; add "tiny$n"; done

builds=("$@")
run() {  # run BUILD PROGRAM ARGS...
  local dir="${1%%:*}" emulator=""
  if [[ "$1" == *:* ]]; then emulator="${1#*:}"; fi
  shift
  local program="$dir/bin/$1"
  shift
  ${emulator:+"$emulator"} "$program" "$@"
}

for input in "${inputs[@]}"; do
  name="$(basename "$input")"
  for level in -9 -1 -5; do
    for threads in 1 3; do
      first=""
      for k in "${!builds[@]}"; do
        out="$scratch/$name.$k.$threads$level.kd"
        run "${builds[$k]}" quib-pack -q "$level" -T "$threads" "$input" "$out"
        if [[ -z "$first" ]]; then
          first="$out"
        elif ! cmp -s "$first" "$out"; then
          echo "${builds[$k]} packs $name at $level on $threads threads differently from ${builds[0]}" >&2
          exit 1
        fi
      done
    done
  done
  for k in "${!builds[@]}"; do
    for j in "${!builds[@]}"; do
      for level in -9 -1; do
        run "${builds[$k]}" quib "$scratch/$name.$j.1$level.kd" "$scratch/$name.back"
        cmp -s "$input" "$scratch/$name.back" || {
          echo "${builds[$k]} decodes ${builds[$j]}'s $name ($level) wrongly" >&2; exit 1; }
      done
    done
  done
done
echo "identity: ${#inputs[@]} inputs, ${#builds[@]} builds: the same containers, each decoded by each"
