#!/bin/bash
# zuv in a real window, on a private Xvfb display: the window appears at its
# size and shows the demonstration, Ctrl+F5 saves a screenshot, Esc ends the
# program and its end screen reaches the terminal (a pseudo-terminal made by
# `script`), a key closes the window; closing it early is said so.
#
# window_test.sh ZUV CLOSE_WINDOW X_ERRORS [FOLDER]: CLOSE_WINDOW closes a
# window as a window manager would; X_ERRORS makes an X error under zuv's
# watch of X; with FOLDER, the window's pictures are kept there.
# Exit 0: passed; 1: failed; 77: skipped (a tool it needs is missing).
set -u
zuv=$(realpath "$1") || exit 1
close_window=$(realpath "$2") || exit 1
x_errors=$(realpath "$3") || exit 1
keep=${4:-}

fail() { echo "FAIL (window): $*" >&2; exit 1; }
skip() { echo "SKIP (window): $*"; exit 77; }
for tool in Xvfb xdotool script import identify convert compare timeout; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

. "$(dirname "$0")/private_display.sh"
private_display zuv-window 1280x1024x24

# A request for a window that is gone (SDL's wakeup of the window it has just
# destroyed as zuv ends) lets zuv go on; any other X error still ends it.
[ "$("$x_errors" gone_window 2>x-errors)" = "went on" ] || fail "a window gone ended the program: $(cat x-errors)"
"$x_errors" bad_pixmap >x-out 2>x-errors
status=$?
[ "$status" = 1 ] && [ ! -s x-out ] && grep -q BadPixmap x-errors ||
    fail "another X error did not end the program as Xlib does: status $status, $(cat x-out x-errors)"

wait_window() {
    timeout 20 xdotool search --sync --name '^ZUV - ' 2>/dev/null | head -1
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
# As a monitor shows it, unless --shots says otherwise.
[ "$(identify -format '%wx%h' zuv-0001.png)" = 1600x1200 ] || fail "screenshot is $(identify -format '%wx%h' zuv-0001.png)"
[ "$(identify -format '%[CPU]' zuv-0001.png)" = native ] || fail "the screenshot does not say its CPU"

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

# ---- The viewer: whole-step pixels, pause and step, speed, recording --------
title() { xdotool getwindowname "$1" 2>/dev/null; }
wait_title() {
    local i
    for i in $(seq 50); do title "$1" | grep -q -- "$2" && return 0; sleep 0.1; done
    fail "the title is '$(title "$1")', expected it to have '$2'"
}
# The frame the window shows: Ctrl+F5 says it.
shown_frame() {
    local before
    before=$(grep -c "screenshot of frame" err-viewer)
    xdotool key ctrl+F5
    for _ in $(seq 50); do [ "$(grep -c "screenshot of frame" err-viewer)" -gt "$before" ] && break; sleep 0.1; done
    grep "screenshot of frame" err-viewer | tail -1 | sed 's/.*screenshot of frame \([0-9]*\).*/\1/'
}
"$zuv" --scale 4 --integer --shots both 2>err-viewer &
run=$!
started+=($run)
win=$(wait_window)
[ -n "$win" ] || fail "no window appeared: $(cat err-viewer)"
[ "$(xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p')" = 1067x800 ] || fail "--scale 4 is not 1067x800"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
sleep 5
# --integer: 320 x 400 scanlines as 960 x 800, every pixel 3 x 2, black around.
import -window "$win" integer.png
keep_picture integer.png
convert integer.png -crop 960x800+53+0 +repage picture.png
convert picture.png -sample 320x400! -sample 960x800! blocks.png
[ "$(compare -metric AE picture.png blocks.png null: 2>&1)" = 0 ] || fail "--integer pixels are not whole 3 x 2 blocks"
[ "$(convert integer.png -crop 53x800+0+0 -format '%[fx:maxima]' info:)" = 0 ] || fail "not black left of the picture"
awk "BEGIN { exit !($(brightness picture.png) > 0.05) }" || fail "the picture is dark"

# Pause holds the picture; . lets one frame through.
xdotool key Pause
wait_title "$win" "paused"
sleep 0.3
import -window "$win" paused-1.png
sleep 0.6
import -window "$win" paused-2.png
[ "$(compare -metric AE paused-1.png paused-2.png null: 2>&1)" = 0 ] || fail "the picture moved while paused"
xdotool key period
sleep 0.5
import -window "$win" stepped.png
[ "$(compare -metric AE paused-2.png stepped.png null: 2>&1)" = 0 ] && fail "a step while paused showed nothing new"
frame=$(shown_frame)
sleep 0.5
[ "$(shown_frame)" = "$frame" ] || fail "frames went on while paused"
# The pause and the step say their frames, as the title does.
paused_at=$(sed -n 's/^zuv: paused at frame \([0-9]*\) (Pause resumes; . or Right steps a frame)$/\1/p' err-viewer)
[ -n "$paused_at" ] || fail "the pause did not say its frame: $(cat err-viewer)"
grep -qx "zuv: frame $((paused_at + 1))" err-viewer || fail "the step did not say frame $((paused_at + 1))"
[ "$frame" = $((paused_at + 1)) ] || fail "Ctrl+F5 took frame $frame, the step said $((paused_at + 1))"
title "$win" | grep -q "^ZUV - native - frame $frame - paused$" || fail "the title is '$(title "$win")'"
# --shots both: Ctrl+F5 saved the shot as scanned and as seen.
shot=$(grep "screenshot of frame" err-viewer | tail -1 | sed 's/.* saved to \(.*\) and .*/\1/')
[ "$(identify -format '%wx%h' "$shot")" = 320x400 ] || fail "Ctrl+F5's native shot $shot is not 320x400"
[ "$(identify -format '%wx%h' "${shot%.png}-seen.png")" = 1600x1200 ] || fail "Ctrl+F5's seen shot is not 1600x1200"
xdotool key Pause
wait_title "$win" '^ZUV - native - frame [0-9]*$'

# Slow motion and fast forward, counted in frames shown over two seconds.
xdotool key ctrl+F11
wait_title "$win" ' - x0.5$'
a=$(shown_frame)
sleep 2
b=$(shown_frame)
[ $((b - a)) -ge 40 ] && [ $((b - a)) -le 100 ] || fail "at x0.5, $((b - a)) frames in 2 s (expected about 70)"
xdotool key ctrl+F12 ctrl+F12
wait_title "$win" ' - x2$'
a=$(shown_frame)
sleep 2
b=$(shown_frame)
[ $((b - a)) -ge 200 ] && [ $((b - a)) -le 330 ] || fail "at x2, $((b - a)) frames in 2 s (expected about 280)"
xdotool key ctrl+F11
wait_title "$win" '^ZUV - native - frame [0-9]*$'

# The recording key: a mark in the corner while it runs, a whole file after;
# by default H.264, which plays anywhere, at --video-size.
xdotool key ctrl+F6
wait_title "$win" "recording"
grep -q "^zuv: recording to $work/zuv.mp4 (1600 x 1200 H.264; Ctrl+F6 again stops it)$" err-viewer ||
    fail "the recording was not announced: $(cat err-viewer)"
sleep 1
import -window "$win" recording.png
keep_picture recording.png
[ "$(convert recording.png -format '%[pixel:p{15,15}]' info:)" = "srgb(230,0,0)" ] || fail "no recording mark"
xdotool key ctrl+F6
for _ in $(seq 50); do grep -q "recorded [0-9,]* frames\? to $work/zuv.mp4" err-viewer && break; sleep 0.1; done
recorded=$(sed -n "s|.*recorded \([0-9,]*\) frames\? to $work/zuv.mp4 (.*, 1600 x 1200 H.264, .*B)$|\1|p" err-viewer | tr -d ,)
[ -n "$recorded" ] || fail "the recording was not finished, or not said with its size: $(cat err-viewer)"
if command -v ffprobe >/dev/null; then
    got=$(ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames,width,height -of csv=p=0 zuv.mp4)
    [ "$got" = "h264,1600,1200,$recorded" ] || fail "zuv.mp4 holds $got, zuv said $recorded frames"
fi
wait_title "$win" '^ZUV - native - frame [0-9]*$'
import -window "$win" not-recording.png
[ "$(convert not-recording.png -format '%[pixel:p{15,15}]' info:)" = "srgb(0,0,0)" ] || fail "the mark stayed"
kill -TERM "$run"
wait_exit "$run" 100

# ---- --start-frame, and a recording made a step at a time -------------------------
# The window opens at frame 300, paused; a recording started there and
# stepped through holds every frame it went through, each as zuv
# --headless records it. Both at the smallest --video-size: the frames are
# compared whole, at any size, and the reference is 306 frames.
"$zuv" --scale 1 --start-frame 300 --video-size 320x240 --live-format mkv 2>err-start &
run=$!
started+=($run)
win=$(wait_window)
[ -n "$win" ] || fail "no window appeared with --start-frame: $(cat err-start)"
wait_title "$win" "^ZUV - native - frame 300 - paused$"
grep -qx "zuv: paused at frame 300 (Pause resumes; . or Right steps a frame)" err-start ||
    fail "--start-frame 300 did not say so: $(cat err-start)"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
xdotool key ctrl+F6
for step in 1 2 3 4 5; do
    xdotool key period
    wait_title "$win" "^ZUV - native - frame $((300 + step)) - paused - recording$"
done
xdotool key ctrl+F6 period
wait_title "$win" "^ZUV - native - frame 306 - paused$"
# The stage colours need raster time, which the native build does not take.
xdotool key ctrl+F7
for _ in $(seq 50); do grep -q "Ctrl+F7" err-start && break; sleep 0.1; done
grep -q "^zuv: the stage colours (Ctrl+F7) show raster time, .*(--cpu 386sx-16)$" err-start ||
    fail "Ctrl+F7 on the native build: $(cat err-start)"
for _ in $(seq 100); do grep -q "recorded [0-9,]* frames\?" err-start && break; sleep 0.1; done
clip=$(sed -n "s|^zuv: recorded 5 frames to \($work/.*\.mkv\) (0.1 s, 320 x 240 lossless, .*)$|\1|p" err-start)
[ -n "$clip" ] || fail "the recording of five steps: $(cat err-start)"
kill -TERM "$run"
wait_exit "$run" 100
if command -v ffmpeg >/dev/null; then
    "$zuv" --headless --frames 306 --record reference/ --video-size 320x240 2>/dev/null ||
        fail "zuv --headless --record reference/ failed"
    ffmpeg -v error -i "$clip" -pix_fmt rgb24 stepped-%d.png || fail "$clip cannot be decoded"
    [ "$(ls stepped-*.png | wc -l)" = 5 ] || fail "$clip holds $(ls stepped-*.png | wc -l) frames, not 5"
    for step in 1 2 3 4 5; do
        [ "$(compare -metric AE "stepped-$step.png" "reference/frame-000$((300 + step)).png" null: 2>&1)" = 0 ] ||
            fail "frame $((300 + step)) of the recording is not zuv --headless's"
    done
fi

# ---- The stage colours of the real program's raster time ---------------------------
if [ -f "$(dirname "$zuv")/ZUV.COM" ]; then
    # An 8-bit card on a board with two wait states: late stores, ringed.
    machine=(--cpu 386sx-16 --wait-states 2 --vga isa8)
    "$zuv" --scale 4 "${machine[@]}" --start-frame 300 2>err-stages &
    run=$!
    started+=($run)
    win=$(wait_window)
    [ -n "$win" ] || fail "no window appeared on the 386SX-16: $(cat err-stages)"
    wait_title "$win" "^ZUV - 386sx-16 - frame 300 - paused$"
    xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
    xdotool key ctrl+F7 period
    # The frame before the newest, whose raster time is over.
    wait_title "$win" "^ZUV - 386sx-16 - frame 300 - paused - stage colours$"
    sleep 0.3
    import -window "$win" stages.png
    keep_picture stages.png
    # The chart that --beam-overlay writes of that frame (here the late
    # stores' rings too), as large as the 1067 x 800 window holds it: 1067 x
    # 587, centred, smoothed; a chart of another frame differs four times as
    # much.
    "$zuv" --headless "${machine[@]}" --frames 302 --beam-overlay 300:overlay.png 2>/dev/null ||
        fail "zuv --headless --beam-overlay 300:overlay.png failed"
    convert overlay.png -filter Triangle -resize '1067x587!' want.png
    convert stages.png -crop 1067x587+0+106 +repage shown.png
    differ=$(compare -metric RMSE shown.png want.png null: 2>&1 | sed 's/.*(\(.*\))/\1/')
    awk "BEGIN { exit !($differ < 0.025) }" || fail "Ctrl+F7 shows another chart than --beam-overlay 300: $differ"
    # In full screen (1280 x 1024) it fits as it is: pixel for pixel that
    # chart, centred.
    xdotool key F11
    for _ in $(seq 50); do
        [ "$(xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p')" = 1280x1024 ] && break
        sleep 0.1
    done
    sleep 0.3
    import -window "$win" full.png
    keep_picture full.png
    convert full.png -crop 1176x648+52+188 +repage shown.png
    [ "$(compare -metric AE shown.png overlay.png null: 2>&1)" = 0 ] ||
        fail "in full screen, Ctrl+F7 is not the chart --beam-overlay 300 writes, pixel for pixel"
    xdotool key F11
    xdotool key ctrl+F7 period
    wait_title "$win" "^ZUV - 386sx-16 - frame 302 - paused$"
    kill -TERM "$run"
    wait_exit "$run" 100
fi

# ---- Full screen without a window manager ------------------------------------------
# Nothing acts on a request for full screen here: the window itself becomes
# the screen's size, and the picture is whole (the scroll window's stripes
# reach the screen's left edge), not the middle of it cropped.
"$zuv" --scale 2 2>err-full &
run=$!
started+=($run)
win=$(wait_window)
[ -n "$win" ] || fail "no window appeared: $(cat err-full)"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
sleep 3
xdotool key F11
for _ in $(seq 50); do
    [ "$(xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p')" = 1280x1024 ] && break
    sleep 0.1
done
[ "$(xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p')" = 1280x1024 ] || fail "full screen is not the screen"
sleep 0.5
import -window root full.png
keep_picture full.png
awk "BEGIN { exit !($(convert full.png -crop 60x200+0+720 -format '%[fx:mean]' info:) > 0.05) }" ||
    fail "the full-screen picture does not reach the screen's left edge"
[ "$(convert full.png -crop 1280x30+0+0 -format '%[fx:maxima]' info:)" = 0 ] || fail "not black above the 4:3 picture"
xdotool key F11
for _ in $(seq 50); do
    [ "$(xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p')" = 533x400 ] && break
    sleep 0.1
done
[ "$(xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p')" = 533x400 ] || fail "not back to 533x400"
kill -TERM "$run"
wait_exit "$run" 100

# ---- Esc while the program starts -----------------------------------------------
# Pressed while the DOS prompt fades out (at a sixteenth of real time, long
# before the program reads the keyboard), Esc is kept and ends the intro as
# soon as the program takes the keyboard over.
"$zuv" --scale 1 --speed 0.0625 2>err-early &
run=$!
started+=($run)
win=$(timeout 20 xdotool search --sync --name '^ZUV - ' 2>/dev/null | head -1)
[ -n "$win" ] || fail "no window appeared: $(cat err-early)"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
xdotool key Escape
# Then up to real time, for the rest of the start.
xdotool key ctrl+F12 ctrl+F12 ctrl+F12 ctrl+F12
for _ in $(seq 300); do title "$win" | grep -q "ended" && break; sleep 0.1; done
title "$win" | grep -q "ended (status 0)" || fail "Esc during the start was lost: '$(title "$win")' $(cat err-early)"
xdotool key space
wait_exit "$run" 100
[ "$status" = 0 ] || fail "exit status $status after an early Esc: $(cat err-early)"

# ---- The end screen held for --hold seconds, then the window closes ----------
"$zuv" --scale 1 --press esc@250 --hold 1 2>err-hold &
run=$!
started+=($run)
wait_exit "$run" 300
[ "$status" = 0 ] || fail "exit status $status with --hold: $(cat err-hold)"

# ---- A window never larger than the screen -------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>small-display 2>small-xvfb.log &
started+=($!)
for _ in $(seq 100); do [ -s small-display ] && break; sleep 0.1; done
[ -s small-display ] || fail "the second Xvfb did not start"
DISPLAY=:$(cat small-display) "$zuv" --scale 5 2>err-small &
run=$!
started+=($run)
win=$(DISPLAY=:$(cat small-display) timeout 20 xdotool search --sync --name '^ZUV - ' 2>/dev/null | head -1)
[ -n "$win" ] || fail "no window on the small screen: $(cat err-small)"
geometry=$(DISPLAY=:$(cat small-display) xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p')
[ "$geometry" = 800x600 ] || fail "--scale 5 on a 1024 x 768 screen is $geometry, expected 800x600"
grep -q "^zuv: --scale 5 (1333 x 1000) does not fit the 1024 x 768 screen; using --scale 3 (800 x 600)$" err-small ||
    fail "no note of the smaller window: $(cat err-small)"
kill -TERM "$run"
wait_exit "$run" 100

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
[ "$(wc -l <err-term)" = 1 ] && grep -q "^zuv: SIGTERM: stopped after [0-9,]* frames\?" err-term ||
    fail "SIGTERM was not reported in one line: $(cat err-term)"
exit 0
