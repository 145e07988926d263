#!/bin/bash
# How zuv ends when it is ended from outside: the table {INT, TERM, HUP,
# KILL} x {soon after start, after frames have begun} for one way of running
# it, or the X server killed under a window recording at moments from 0 s on.
# After every row: the exit status is the documented one (128 + the signal; 2
# or 4 for a lost display), no process that zuv started is alive, no
# temporary file or folder is left, and a recording cut short is a whole file
# that plays, with as many frames as zuv said. Killed outright, zuv keeps no
# recording, but leaves nothing.
#
# abrupt_ends.sh ZUV MODE, MODE one of headless_mp4 headless_png window_mp4
# dosbox x_server_killed. Exit 0: passed; 1: failed; 77: skipped.
set -u
zuv=$(realpath "$1") || exit 1
mode=$2

fail() { echo "FAIL (abrupt ends, $mode, $row): $*" >&2; exit 1; }
skip() { echo "SKIP (abrupt ends, $mode): $*"; exit 77; }
need() { for t in "$@"; do command -v "$t" >/dev/null || skip "$t is not installed"; done; }
need timeout setsid ps
env --default-signal=INT true 2>/dev/null || skip "env cannot reset a signal's action (coreutils 8.31 or later)"
case $mode in
headless_mp4) need ffmpeg ffprobe ;;
headless_png) ;;
window_mp4) need Xvfb xdotool ffmpeg ffprobe ;;
x_server_killed) need Xvfb xdotool xdpyinfo ffmpeg ffprobe ;;
dosbox)
    need Xvfb xdotool dosbox
    [ -f "$(dirname "$zuv")/ZUV.COM" ] || skip "no ZUV.COM beside zuv in this build"
    ;;
*) echo "no such mode: $mode" >&2; exit 1 ;;
esac

row=set-up
. "$(dirname "$0")/private_display.sh"
if [ "$mode" = headless_mp4 ] || [ "$mode" = headless_png ]; then
    work=$(mktemp -d -t zuv-abrupt.XXXXXX) || exit 1
    cd "$work" || exit 1
else
    private_display zuv-abrupt 1024x768x24
fi
top=$work

frames_of() {
    ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1" 2>/dev/null
}
# A PNG that ends with its IEND chunk, as a whole one does.
whole_png() { [ "$(tail -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ]; }
# Waits until zuv's window shows the run's frames: its title names frame 20
# or later. A window alone does not say that the run has begun: SDL maps a
# window, and may make it anew for its renderer, before zuv has the
# renderer, which on a busy machine can take seconds.
frames_shown() {
    local n
    for _ in $(seq 1200); do
        kill -0 "$1" 2>/dev/null || return 1
        n=$(xdotool search --pid "$1" --name ' - frame [0-9]' getwindowname %@ 2>/dev/null |
            sed -n 's/.* - frame \([0-9]*\).*/\1/p' | sort -n | tail -1)
        [ -n "$n" ] && [ "$n" -ge 20 ] && return 0
        sleep 0.05
    done
    return 1
}
dosbox_window() { timeout 30 xdotool search --sync --class dosbox 2>/dev/null | head -1; }

# Starts zuv in a session of its own (its pid is the session's id, so that
# every process it starts can be found afterwards), with INT and QUIT not
# ignored, as a shell without job control would leave them for a job in the
# background (and zuv would keep them ignored).
start() {
    TMPDIR=$dir/tmp env --default-signal=INT,QUIT setsid "$zuv" "$@" >"$dir/out" 2>"$dir/err" &
    pid=$!
    started+=($pid)
}
# Waits for zuv to end; its status in $status.
finish() {
    local i
    for i in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "zuv did not end: $(cat "$dir/err")"
    wait "$pid" 2>/dev/null
    status=$?
}
# Nothing of the run left: no process of its session, no temporary name.
expect_clean() {
    local i left
    for i in $(seq 30); do
        # A zombie has ended: it only waits for whoever adopted it to reap it.
        left=$(ps -o pid=,stat=,args= -s "$pid" 2>/dev/null | awk '$2 !~ /^Z/')
        [ -z "$left" ] && break
        sleep 0.1
    done
    [ -z "$left" ] || fail "still running after zuv ended: $left"
    left=$(find "$dir" \( -name '*.part-*' -o -name '.zuv-*' -o -name 'zuv-dosbox.*' \) -print)
    [ -z "$left" ] || fail "left behind: $left"
    [ -z "$(ls -A "$dir/tmp")" ] || fail "left behind in TMPDIR: $(ls -A "$dir/tmp")"
}
reported_frames() { sed -n 's/.*recorded \([0-9,]*\) frames\?.*/\1/p' "$dir/err" | tr -d ,; }
# A cut recording: a video that plays, with the frames zuv said it recorded.
expect_cut_video() {
    local file=$dir/clip.mp4 n
    n=$(reported_frames)
    if [ "$sig" = KILL ]; then
        [ ! -e "$file" ] || fail "a recording was left by a zuv killed outright"
        return
    fi
    if [ ! -e "$file" ]; then
        [ "$when" = soon ] || fail "no recording after frames had begun: $(cat "$dir/err")"
        [ -z "$n" ] || fail "said it recorded $n frames, but there is no file"
        return
    fi
    [ -n "$n" ] || fail "a recording was kept without being reported: $(cat "$dir/err")"
    [ "$(frames_of "$file")" = "$n" ] || fail "clip.mp4 plays $(frames_of "$file") frames, zuv said $n"
}
expect_cut_folder() {
    local n f count=0
    n=$(reported_frames)
    for f in "$dir"/frames/*; do
        [ -e "$f" ] || continue
        whole_png "$f" || fail "$f is not a whole PNG"
        count=$((count + 1))
    done
    [ "$when" = soon ] || [ "$count" -gt 0 ] || fail "no frames after frames had begun"
    [ -z "$n" ] || [ "$n" = "$count" ] || fail "zuv said $n frames, the folder holds $count"
}

signal_number() { kill -l "$1"; }

run_row() {
    sig=$1
    when=$2
    row="$sig $when"
    dir=$top/$mode-$sig-$when
    mkdir -p "$dir/tmp"
    # The smallest --video-size: what is checked is how a recording is cut,
    # kept or removed, which is the same at any size, and encoding the
    # default size would cost many times the rest of the row.
    case $mode in
    headless_mp4) start --headless --record "$dir/clip.mp4" --video-size 320x240 ;;
    headless_png) start --headless --record "$dir/frames/" --video-size 320x240 ;;
    window_mp4) start --scale 1 --record "$dir/clip.mp4" --video-size 320x240 ;;
    dosbox) start --dosbox ;;
    esac
    if [ "$when" = soon ]; then
        sleep 0.02
    else
        case $mode in
        headless_mp4) sleep 1.5 ;;
        headless_png)
            for _ in $(seq 100); do [ -n "$(ls -A "$dir/frames" 2>/dev/null)" ] && break; sleep 0.05; done
            sleep 0.2
            ;;
        window_mp4) frames_shown "$pid" || fail "no frames shown in a window: $(cat "$dir/err")"; sleep 0.5 ;;
        dosbox) [ -n "$(dosbox_window)" ] || fail "no DOSBox window: $(cat "$dir/err")"; sleep 2 ;;
        esac
    fi
    kill -"$sig" "$pid" 2>/dev/null
    finish
    [ "$status" = $((128 + $(signal_number "$sig"))) ] ||
        fail "exit status $status, expected $((128 + $(signal_number "$sig"))): $(cat "$dir/err")"
    if [ "$when" = begun ] && [ "$sig" != KILL ]; then
        grep -q "SIG$sig" "$dir/err" || fail "the signal was not reported: $(cat "$dir/err")"
    fi
    expect_clean
    case $mode in
    headless_mp4 | window_mp4) expect_cut_video ;;
    headless_png) expect_cut_folder ;;
    esac
}

# The X server killed under a window recording at one moment after zuv
# starts: 0 s (as it starts), while it connects and opens its window, or
# once the window has been up a while. Before the window is open a lost
# display is a failure (2) that says so and leaves nothing, whether the
# server went before zuv reached it or while the window opened; once it is,
# the run ends (4) and keeps what it recorded.
x_server_killed_at() {
    local moment=$1 display
    row="X server killed at $moment s, run $2"
    sig=none
    dir=$top/lost-$moment-$2
    mkdir -p "$dir/tmp"
    # A display number of its own, far above the lowest free ones that Xvfb
    # -displayfd gives the other tests: once this server is killed its number
    # is free at once, and a zuv still starting (slowly, on a busy machine or
    # under the sanitizers) would find another test's new server there and
    # open its window on that one.
    display=
    for _ in $(seq 20); do
        number=$((1000 + RANDOM % 30000))
        Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp 2>"$dir/xvfb.log" &
        xvfb=$!
        for _ in $(seq 100); do
            kill -0 "$xvfb" 2>/dev/null || break
            if xdpyinfo -display ":$number" >/dev/null 2>&1; then
                kill -0 "$xvfb" 2>/dev/null && display=:$number
                break
            fi
            sleep 0.1
        done
        [ -n "$display" ] && break
        # (The number was taken: another.)
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    done
    [ -n "$display" ] || skip "Xvfb did not start: $(tail -3 "$dir/xvfb.log")"
    started+=($xvfb)
    # (At the smallest --video-size, as in run_row.)
    DISPLAY=$display start --scale 1 --frames 300 --record "$dir/clip.mp4" --video-size 320x240
    if [ "$moment" = window ]; then
        DISPLAY=$display frames_shown "$pid" || fail "no frames shown in a window: $(cat "$dir/err")"
        sleep 0.5
    elif [ "$moment" != 0 ]; then
        sleep "$moment"
    fi
    kill -KILL "$xvfb"
    wait "$xvfb" 2>/dev/null
    finish
    outcomes+=("$status")
    case $status in
    2)
        [ "$moment" != window ] || fail "exit status 2 after the window was open: $(cat "$dir/err")"
        [ "$(wc -l <"$dir/err")" = 1 ] || fail "not one line: $(cat "$dir/err")"
        grep -qx "zuv: the display was lost while the window was opening; nothing was written" "$dir/err" ||
            grep -qx "zuv: cannot .*; nothing was written (--headless runs without a window)" "$dir/err" ||
            fail "not the one line of a display lost as the window opened: $(cat "$dir/err")"
        [ ! -e "$dir/clip.mp4" ] || fail "a recording was left"
        ;;
    4)
        [ "$(wc -l <"$dir/err")" = 1 ] || fail "not one line: $(cat "$dir/err")"
        grep -q "^zuv: the display was lost: stopped after [0-9,]* frames\?; \(recorded\|nothing\)" "$dir/err" ||
            fail "the lost display was not reported: $(cat "$dir/err")"
        when=soon
        [ "$moment" = window ] && when=begun
        expect_cut_video
        ;;
    *) fail "exit status $status, expected 2 or 4: $(cat "$dir/err")" ;;
    esac
    rm -f "$dir/xvfb.log"
    expect_clean
}

if [ "$mode" = x_server_killed ]; then
    outcomes=()
    for moment in 0 0.01 0.02 0.04 0.06 0.08 0.1 0.15 0.3 window; do
        for run in 1 2; do x_server_killed_at "$moment" "$run"; done
    done
    printf '%s\n' "${outcomes[@]}" | sort -n | uniq -c | awk '{ printf "exit status %s: %s runs\n", $2, $1 }'
else
    for sig in INT TERM HUP KILL; do
        for when in soon begun; do run_row "$sig" "$when"; done
    done
fi
echo "passed"
