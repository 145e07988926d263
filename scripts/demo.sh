#!/usr/bin/env bash
# Sets up, builds and runs the demonstration in a window (arguments go to zuv).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/zuv "$@"
