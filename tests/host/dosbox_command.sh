#!/bin/bash
# `zuv --dosbox` on a private Xvfb display: DOSBox comes up running the real
# ZUV.COM, Esc ends the demonstration, zuv exits with the program's status 0
# and leaves no drive folder behind.
#
# dosbox_command.sh ZUV. Exit 0: passed; 1: failed; 77: skipped.
set -u
zuv=$(realpath "$1") || exit 1

fail() { echo "FAIL (--dosbox): $*" >&2; exit 1; }
skip() { echo "SKIP (--dosbox): $*"; exit 77; }
for tool in dosbox Xvfb xdotool timeout; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -f "$(dirname "$zuv")/ZUV.COM" ] || skip "no ZUV.COM beside zuv in this build"

. "$(dirname "$0")/private_display.sh"
private_display zuv-dosbox-command 1024x768x24
mkdir tmp home

TMPDIR=$work/tmp HOME=$work/home "$zuv" --dosbox >out 2>err &
run=$!
started+=($run)
win=$(timeout 30 xdotool search --sync --class dosbox 2>/dev/null | head -1)
[ -n "$win" ] || fail "no DOSBox window appeared: $(cat err)"
ls "$work/tmp"/zuv-dosbox.* >/dev/null 2>&1 || fail "no drive folder while DOSBox runs"
# The fade-out and a few seconds of the loop.
sleep 6
xdotool key --window "$win" Escape
for _ in $(seq 400); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run" 2>/dev/null && fail "zuv --dosbox did not end after Esc"
wait "$run"
status=$?
[ "$status" = 0 ] || fail "exit status $status: $(cat err)"
grep -q "machine=vgaonly" err || fail "did not say how DOSBox was set up: $(cat err)"
[ -z "$(ls -A "$work/tmp")" ] || fail "left behind: $(ls -A "$work/tmp")"
echo "passed"
