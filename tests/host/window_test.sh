#!/bin/bash
# zuv in a real window, on a private Xvfb display: the window appears at its
# size and shows the demonstration, Ctrl+F5 saves a screenshot, Esc ends the
# program and its end screen reaches the terminal (a pseudo-terminal made by
# `script`), a key closes the window; closing it early is said so.
#
# window_test.sh ZUV CLOSE_WINDOW [FOLDER]: CLOSE_WINDOW closes a window as a
# window manager would; with FOLDER, the window's pictures are kept there.
# Exit 0: passed; 1: failed; 77: skipped (a tool it needs is missing).
set -u
zuv=$(realpath "$1") || exit 1
close_window=$(realpath "$2") || exit 1
keep=${3:-}

fail() { echo "FAIL (window): $*" >&2; exit 1; }
skip() { echo "SKIP (window): $*"; exit 77; }
for tool in Xvfb xdotool script import identify timeout; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

. "$(dirname "$0")/private_display.sh"
private_display zuv-window 1280x1024x24

wait_window() {
    timeout 20 xdotool search --sync --name '^ZUV$' 2>/dev/null | head -1
}
# The mean brightness of a picture, 0..1.
brightness() { identify -format '%[fx:mean]' "$1"; }
keep_picture() { [ -n "$keep" ] && cp "$1" "$keep/window-$1"; }
# Waits (up to $2 tenths of a second) for process $1 to end; its status in $status.
wait_exit() {
    local i
    for i in $(seq "$2"); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$1" 2>/dev/null && fail "zuv did not end"
    wait "$1"
    status=$?
}

# ---- A whole run with keys, in a terminal ---------------------------------
script -qefc "env -u NO_COLOR -u COLORTERM TERM=xterm '$zuv' --scale 2 2>err" typescript >/dev/null &
run=$!
started+=($run)
win=$(wait_window)
[ -n "$win" ] || fail "no window appeared: $(cat err)"
geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p')
[ "$geometry" = 533x400 ] || fail "window is $geometry, expected 533x400 (--scale 2)"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"

# The bars after a few seconds.
sleep 5
import -window "$win" bars.png || fail "no picture of the window"
keep_picture bars.png
awk "BEGIN { exit !($(brightness bars.png) > 0.05) }" || fail "the window is dark while the bars run"

xdotool key ctrl+F5
for _ in $(seq 50); do [ -s zuv-0001.png ] && break; sleep 0.1; done
[ -s zuv-0001.png ] || fail "Ctrl+F5 saved nothing: $(cat err)"
grep -q "saved to $work/zuv-0001.png" err || fail "Ctrl+F5 did not say where: $(cat err)"
[ "$(identify -format '%wx%h' zuv-0001.png)" = 320x400 ] || fail "screenshot is $(identify -format '%wx%h' zuv-0001.png)"

xdotool key Escape
for _ in $(seq 300); do
    xdotool getwindowname "$win" 2>/dev/null | grep -q "ended" && break
    sleep 0.1
done
xdotool getwindowname "$win" | grep -q "ended (status 0)" || fail "the program did not end: $(cat err)"
sleep 0.5
import -window "$win" end.png
keep_picture end.png
awk "BEGIN { exit !($(brightness end.png) > 0.05) }" || fail "the end screen is dark"
# The end screen stays until a key.
sleep 1
kill -0 "$run" 2>/dev/null || fail "the window closed by itself"
xdotool key space
wait_exit "$run" 100
[ "$status" = 0 ] || fail "exit status $status: $(cat err)"
[ -z "$(grep -v 'screenshot of frame' err)" ] || fail "stderr: $(cat err)"
# script's own first line, then the end screen.
lines=$(sed '1d' typescript | head -n -2 | wc -l)
[ "$lines" -ge 23 ] || fail "the terminal got $lines lines"
grep -q $'\e\\[0;[0-9;]*m' typescript || fail "the terminal got no colours"

# ---- Closed before the program ends ------------------------------------------
"$zuv" --scale 1 2>err-closed &
run=$!
started+=($run)
win=$(wait_window)
[ -n "$win" ] || fail "no window appeared: $(cat err-closed)"
[ "$(xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p')" = 267x200 ] || fail "--scale 1 is not 267x200"
sleep 1
"$close_window" "$win" || fail "could not ask the window to close"
wait_exit "$run" 100
[ "$status" = 0 ] || fail "exit status $status after closing: $(cat err-closed)"
grep -q "the window was closed: the program was stopped before it ended" err-closed ||
    fail "closing was not reported: $(cat err-closed)"

# ---- Ended by a signal ---------------------------------------------------------
"$zuv" --scale 1 2>err-term &
run=$!
started+=($run)
win=$(wait_window)
[ -n "$win" ] || fail "no window appeared: $(cat err-term)"
sleep 1
kill -TERM "$run"
wait_exit "$run" 100
[ "$status" = 143 ] || fail "exit status $status after SIGTERM, expected 143: $(cat err-term)"
[ "$(wc -l <err-term)" = 1 ] && grep -q "^zuv: SIGTERM: stopped after [0-9]* frames" err-term ||
    fail "SIGTERM was not reported in one line: $(cat err-term)"
exit 0
