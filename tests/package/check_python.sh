#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package as its users get it: installed with pip into a fresh
# virtual environment (Debian's python3 and its setuptools and pytest, no
# package index), then its pytest suite, with the programs of this build
# for the tests that compare against them. Skipped (status 77) where the
# machine lacks what building it needs.
#     check_python.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1" source="$(cd "$2" && pwd)"
python=/usr/bin/python3
if ! "$python" -c 'import setuptools, pytest, venv, ensurepip, sysconfig, os, sys
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null; then
  echo "needs python3-dev python3-setuptools python3-pip python3-venv python3-pytest"
  exit 77
fi
venv="$build/python-venv"
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index "$source/python"
cd "$build"
QUIB_PROGRAMS="$build/bin" "$venv/bin/python" -m pytest -q -p no:cacheprovider "$source/python/tests"
# The stubs hold for every public name, under mypy --strict.
if "$python" -c 'import mypy' 2>/dev/null; then
  (cd "$build" && "$venv/bin/python" -m mypy --strict --no-incremental "$source/python/tests/typing_sample.py")
  "$venv/bin/python" "$source/python/tests/typing_sample.py" >/dev/null
else
  echo "no mypy here (python3-mypy): the stubs were not checked"
fi

# The sdist installs alone: from a folder that holds nothing else, into a
# fresh environment.
alone="$(mktemp -d)"
trap 'rm -rf "$alone"' EXIT
# (A fresh egg-info, so that no list of files from an older build counts.)
(cd "$source/python" && "$python" setup.py -q egg_info --egg-base "$alone" sdist -d "$alone/dist" >/dev/null 2>&1)
mkdir "$alone/only"
cp "$alone"/dist/quib-*.tar.gz "$alone/only/"
"$python" -m venv --system-site-packages "$alone/venv"
(cd "$alone/only" && "$alone/venv/bin/python" -m pip install --quiet --no-build-isolation --no-index ./quib-*.tar.gz)
(cd "$alone" && "$alone/venv/bin/python" -c 'import quib; d = b"abc" * 999; assert quib.unpack(quib.pack(d)) == d')

# The install lines of README.md and python/README.md, verbatim, offline,
# in a tree of their own: the README's, then python/README.md's three (the
# same line, then a wheel built once and installed into a virtual
# environment with no system site packages; the wheel in a 3.12 one, which
# has no setuptools, is below).
readme_line="$(grep -m1 -- '-m venv --system-site-packages .venv && ' "$source/README.md" | sed 's/^ *//')"
[[ -n "$readme_line" ]] || { echo "README.md: no install line"; exit 1; }
mapfile -t python_lines < <(grep -E '^    python3 -m ' "$source/python/README.md" | sed 's/^ *//')
[[ ${#python_lines[@]} -eq 3 && "${python_lines[0]}" == "$readme_line" ]] || {
  echo "python/README.md: not the three install lines expected"; printf '%s\n' "${python_lines[@]}"; exit 1; }
mkdir "$alone/tree"
cp -r "$source/python" "$source/src" "$source/CMakeLists.txt" "$source/LICENSE" "$source/README.md" "$alone/tree/"
rm -rf "$alone/tree/python/build" "$alone/tree/python/lzss" "$alone/tree/python"/*.egg-info
for line in "${python_lines[@]}"; do
  (cd "$alone/tree" && PATH="$(dirname "$python"):$PATH" PIP_NO_INDEX=1 bash -c "$line" >/dev/null)
done
for environment in .venv .venv-wheel; do
  (cd "$alone" && "$alone/tree/$environment/bin/python" -c 'import quib; d = b"abc" * 999; assert quib.unpack(quib.pack(d)) == d')
done

# One wheel for every CPython from 3.11 on: the stable ABI, tagged abi3.
"$python" -m pip wheel --quiet --no-build-isolation --no-deps --no-index -w "$alone/wheel" "$source/python"
ls "$alone"/wheel/quib-*-cp311-abi3-*.whl >/dev/null
# The license travels with both: the file in the sdist and the wheel, and
# in the wheel's metadata.
tar tzf "$alone"/dist/quib-*.tar.gz | grep '^quib-[^/]*/LICENSE$' >/dev/null
summary="$(sed -n 's/^project(quib VERSION [0-9.]* DESCRIPTION "\([^"]*\)".*/\1/p' "$source/CMakeLists.txt")"
"$python" - "$alone"/wheel/quib-*.whl "$summary" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as wheel:
    names = wheel.namelist()
    assert any(n.endswith(".dist-info/LICENSE") for n in names), names
    metadata = wheel.read(next(n for n in names if n.endswith(".dist-info/METADATA"))).decode()
    assert "License: MIT" in metadata, metadata
    # The project's one summary, as CMake has it.
    summary = sys.argv[2]
    assert f"Summary: {summary}\n" in metadata, metadata
EOF

# That wheel in every later CPython this machine has through pyenv: the
# codec works, and an interpreter with a GIL of its own (3.12 on) can
# import the module and decode with it.
if command -v pyenv >/dev/null; then
  for other in "$(pyenv root)"/versions/3.*/bin/python3; do
    [ -x "$other" ] && "$other" -c 'import sys; sys.exit(sys.version_info < (3, 12))' || continue
    "$other" -m venv "$alone/other"
    "$alone/other/bin/python" -m pip install --quiet --no-index "$alone"/wheel/quib-*.whl
    (cd "$alone" && "$alone/other/bin/python" - <<'EOF'
import sys
import quib
assert quib.unpack(quib.pack(b"abc" * 999, threads=2)) == b"abc" * 999
code = "import quib; assert quib.decompress(quib.compress(b'xyz' * 50), 150) == b'xyz' * 50"
try:
    import _interpreters  # 3.13 on
    failed = _interpreters.exec(_interpreters.create(), code)
    assert failed is None, failed
except ImportError:
    import _xxsubinterpreters  # 3.12
    _xxsubinterpreters.run_string(_xxsubinterpreters.create(isolated=True), code)
print("the abi3 wheel in", sys.version.split()[0], "and in a subinterpreter with a GIL of its own: ok")
EOF
    )
    rm -rf "$alone/other"
  done
fi

# python -m quib, and the wheel's quib and quib-pack commands, against the
# programs' own end-to-end tests: the same files, messages and exit
# statuses, since they run the programs' own code.
for program in unpack pack; do
  printf '#!/bin/sh\nexec "%s" -m quib %s "$@"\n' "$venv/bin/python" "$program" >"$build/python-$program"
  chmod +x "$build/python-$program"
done
for door in "$build/python-unpack $build/python-pack" "$venv/bin/quib $venv/bin/quib-pack"; do
  read -r QUIB_PROGRAM QUIB_PACK_PROGRAM <<<"$door"
  export QUIB_PROGRAM QUIB_PACK_PROGRAM
  echo "the end-to-end tests through $QUIB_PACK_PROGRAM"
  for suite in quib_cli_test quib_pack_cli_test run_of_many_test; do
    "$build/tests/$suite" --gtest_brief=1
  done
done
