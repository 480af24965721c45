#!/usr/bin/env bash
# Installs what is missing, builds Tessarine and runs every test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TESSARINE_BUILD_DIR:-$root/build}"
bash "$root/scripts/bootstrap.sh"
bash "$root/scripts/build.sh"
jobs="$(nproc)"
(cd "$build_dir" && ctest --output-on-failure --timeout 300 -j "$jobs")
if [ -d "$root/tests/e2e" ] && [ -f "$root/tests/e2e/run.sh" ]; then
  bash "$root/tests/e2e/run.sh"
fi
# Coverage-guided fuzzing, about a minute per target (scripts/fuzz.sh).
bash "$root/scripts/fuzz.sh"
