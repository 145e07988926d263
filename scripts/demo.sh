#!/usr/bin/env bash
# Sets up, builds and runs the demonstration in a window. The arguments go to
# zuv, run from where you stand, so `scripts/demo.sh --record clip.mp4` and
# Ctrl+F5's shots land in your folder. The build says one line, or its error.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
log=$(mktemp -t zuv-build.XXXXXX)
if ! "$root/scripts/setup.sh" >"$log" 2>&1; then
    echo "demo: the build failed:" >&2
    cat "$log" >&2
    rm -f "$log"
    exit 1
fi
rm -f "$log"
echo "demo: built $root/build/zuv" >&2
exec "$root/build/zuv" "$@"
