#!/usr/bin/env bash
# Builds the page: the simulated PC and the program in WebAssembly with
# Debian's emscripten, all in one file, build-web/zuv.html (or DIR/zuv.html).
#
#     scripts/web.sh [DIR]
#
# Exits 77 (and says why) when emscripten is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build-web}"

if ! command -v emcmake >/dev/null || ! command -v em++ >/dev/null; then
  echo "web.sh: emscripten is not installed (Debian: apt-get install emscripten node-acorn)" >&2
  exit 77
fi
# Emscripten's JavaScript optimizer needs acorn, which Debian's node-acorn
# puts where only Debian's own node looks.
if [ -d /usr/share/nodejs ]; then export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"; fi
# Debian's emscripten is written for Debian's python3.
if [ -z "${EMSDK_PYTHON:-}" ] && [ -x /usr/bin/python3 ]; then export EMSDK_PYTHON=/usr/bin/python3; fi

python_arg=()
if [ -x /usr/bin/python3 ]; then python_arg=(-DPython3_EXECUTABLE=/usr/bin/python3); fi
emcmake cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release "${python_arg[@]}" >/dev/null
cmake --build "$out" -j "$(nproc)"
size=$(stat -c %s "$out/zuv.html")
echo "web.sh: $out/zuv.html ($size bytes)"
