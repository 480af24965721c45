#!/usr/bin/env bash
# End-to-end suite: the real program under Xvfb, started by WebKitWebDriver in automation mode
# and driven by node's test runner with selenium-webdriver. Needs no display of its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${TESSARINE_BUILD_DIR:-$root/build}"
export TESSARINE_BINARY="${TESSARINE_BINARY:-$build_dir/tessarine}"
export TESSARINE_CHECK_EPUB="${TESSARINE_CHECK_EPUB:-$build_dir/tests/tessarine_check_epub}"
export TESSARINE_E2E_ARTIFACTS="${TESSARINE_E2E_ARTIFACTS:-$build_dir/e2e-artifacts}"
mkdir -p "$TESSARINE_E2E_ARTIFACTS"
if [ ! -x "$TESSARINE_BINARY" ]; then
  echo "e2e: $TESSARINE_BINARY is missing; build first" >&2
  exit 1
fi
cd "$root"
# xvfb-run -a picks a free display number and removes the server afterwards.
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  node --test --test-concurrency=1 tests/e2e/*.test.mjs
