#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The npm tarball as a user gets it: it holds the module, its types, the
# README and the licence, and installs offline into a fresh folder, where
# an import of "quib" unpacks the shipped example.
#     check_tarball.sh quib-VERSION.tgz EXAMPLES_DIR
set -euo pipefail
tarball="$(realpath "$1")"
examples="$(realpath "$2")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

listing="$(tar -tzf "$tarball" | sort)"
for file in package/index.js package/index.d.ts package/quib.wasm package/README.md package/LICENSE \
            package/package.json; do
  grep -qx "$file" <<<"$listing" || { echo "the tarball has no $file" >&2; exit 1; }
done

cd "$scratch"
echo '{"name": "consumer", "private": true, "type": "module"}' >package.json
npm install --offline --no-audit --no-fund --silent "$tarball"
cat >use.js <<JS
import { readFileSync } from "node:fs";
import * as quib from "quib";
const text = readFileSync("$examples/sample.txt");
const out = quib.unpack(new Uint8Array(readFileSync("$examples/sample.kd")));
if (Buffer.compare(Buffer.from(out), text) !== 0) throw new Error("the example unpacks wrong");
console.log("quib", quib.version);
JS
node use.js
