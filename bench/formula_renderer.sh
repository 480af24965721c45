#!/usr/bin/env bash
# Runs the formula renderer benchmark on the built program under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TESSARINE_BUILD_DIR:-$root/build}"
export TESSARINE_BINARY="${TESSARINE_BINARY:-$build_dir/tessarine}"
cd "$root"
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" node bench/formula_renderer.mjs
