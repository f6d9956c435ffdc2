#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page's test (check_page.mjs) with what it needs: Debian's chromium,
# and puppeteer-core from the npm registry, installed once into WORK_DIR.
# Skipped (77) without chromium, or without the registry unless
# QUIB_PAGE_TEST_REQUIRED is set (as CI sets it). The screenshots are kept
# in WORK_DIR.
#     check_page.sh SITE_DIR EXAMPLES_DIR WORK_DIR
set -euo pipefail
site="$(realpath "$1")"
examples="$(realpath "$2")"
work="$3"
chromium="${CHROMIUM:-$(command -v chromium || true)}"
[[ -n "$chromium" ]] || { echo "no chromium: skipped"; exit 77; }
mkdir -p "$work"
work="$(realpath "$work")"
if [[ ! -d "$work/node_modules/puppeteer-core" ]]; then
  echo '{"private": true}' >"$work/package.json"
  if ! (cd "$work" && npm install --no-audit --no-fund --silent puppeteer-core); then
    [[ -z "${QUIB_PAGE_TEST_REQUIRED:-}" ]] || { echo "puppeteer-core could not be installed" >&2; exit 1; }
    echo "puppeteer-core could not be installed (no npm registry): skipped"
    exit 77
  fi
fi
CHROMIUM="$chromium" PUPPETEER_HOME="$work" node "$(dirname "$0")/check_page.mjs" "$site" "$examples" "$work/page.png"
