#!/usr/bin/env bash
# Installs what is missing, builds Tessarine and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"
bash "$root/scripts/build.sh"
exec "$root/build/tessarine"
