#!/bin/bash
# Whole command lines of zuv, one case per run: cli_cases.sh ZUV CASE.
# Exit 0: passed; 1: failed; 77: skipped (a tool it needs is missing).
set -u
zuv=$(realpath "$1") || exit 1
case=$2

work=$(mktemp -d -t zuv-cli.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

. "$(dirname "$0")/cli_helpers.sh"

# WIDTHxHEIGHT of a PNG, from its header.
png_size() {
    local sig b
    sig=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
    [ "$sig" = 89504e470d0a1a0a ] || { echo "not-a-png"; return; }
    read -r -a b <<<"$(od -An -tu1 -j16 -N8 "$1")"
    echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))x$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}
expect_png() {
    [ -f "$1" ] || fail "$1 was not written"
    [ "$(png_size "$1")" = "$2" ] || fail "$1 is $(png_size "$1"), expected $2"
}
# Nothing in the folder but what is listed (and out, err).
expect_only() {
    local name keep extra=""
    for name in $(ls -A); do
        keep=0
        for k in out err "$@"; do [ "$name" = "$k" ] && keep=1; done
        [ $keep = 1 ] || extra="$extra $name"
    done
    [ -z "$extra" ] || fail "left behind:$extra"
}
video_frames() {
    ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=width,height,nb_read_frames \
        -of csv=p=0 "$1"
}
# The terminal output of a command run under `script` (a pseudo-terminal):
# everything between script's own first and last lines.
# (The commands send standard error to a file: a progress line would mix
# into the screen.)
in_terminal() {
    local cmd=$1
    script -qefc "$cmd" typescript >/dev/null
    status=$?
    # script adds a line of its own before and an empty line and one of its
    # own after.
    sed '1d' typescript | head -n -2 >screen
}

case $case in
help)
    run --help
    expect_status 0
    for option in --headless --frames --press --hold --screenshot --shots --record --video-size --chroma \
        --end-screen --adapter --io-cost --vram-cost --scale --integer --speed --fullscreen --dosbox --help \
        --version; do
        grep -q -- "$option" out || fail "--help does not list $option"
    done
    # The window's keys and every exit status are named.
    for said in Pause Ctrl+F5 Ctrl+F6 Ctrl+F11 "4: the display was lost" "128+N"; do
        grep -q -- "$said" out || fail "--help does not say $said"
    done
    [ ! -s err ] || fail "stderr: $(cat err)"
    # Help that cannot be written is an error, not a success.
    "$timeout_bin" 30 "$zuv" --help >/dev/full 2>err
    status=$?
    expect_status 2
    expect_one_line_err
    expect_err "cannot write the help to standard output (No space left on device)"
    run --version
    expect_status 0
    expect_no_err
    grep -qx "zuv [0-9][0-9.]*" out || fail "--version said: $(cat out)"
    ;;
bad_options)
    while IFS='|' read -r args named; do
        # shellcheck disable=SC2086
        run $args
        expect_status 2
        expect_one_line_err
        expect_err "$named"
        expect_no_out
    done <<'EOF'
--bogus|--bogus
-headless|--headless
--frames 0|--frames
--frames ten|--frames
--frames|--frames
--press esc|--press
--press nokey@3|nokey
--screenshot 3:a.jpg|--screenshot
--adapter 8|--adapter
--record clip.avi|--record
--video-size 100x100 --record a.mp4|--video-size 100x100: must be 320..7680 x 240..4320
--video-size 1601x1200 --record a.mp4|--video-size 1601x1200: width and height must be even
--video-size big --record a.mp4|--video-size
--chroma 422 --record a.mp4|--chroma 422: expected 420 or 444
--chroma 444 --record a.mkv|--chroma
--headless --scale 2|--scale
--headless --fullscreen|--fullscreen
--headless --frames 5 --screenshot 5:a.png|--screenshot
EOF
    expect_only
    ;;
unwritable_screenshot)
    # Refused before the run: without --frames the run would not end.
    run --headless --screenshot "10:$work/missing/shot.png" --screenshot end:fine.png
    expect_status 2
    expect_one_line_err
    expect_err "--screenshot 10:"
    expect_no_out
    expect_only
    touch plain-file
    run --headless --frames 5 --screenshot "end:plain-file/shot.png"
    expect_status 2
    expect_err "cannot write there"
    expect_only plain-file
    ;;
refusal)
    for code in 04 00; do
        run --headless --adapter $code
        expect_status 1
        [ -s out ] || fail "no message on standard output with --adapter $code"
        [ ! -s err ] || fail "stderr: $(cat err)"
        cp out "out-$code"
    done
    cmp -s out-04 out-00 || fail "the refusal differs between adapters 04 and 00"
    # A VGA answers 08; a program that ran to the frame limit wrote nothing.
    run --headless --adapter 08 --frames 5
    expect_status 0
    expect_no_out
    ;;
frames_limit)
    # Headless never opens a display, even when one is named; the count of
    # frames is written as a reader writes it, in thousands.
    DISPLAY=:4242 run --headless --frames 1200 --screenshot 0:first.png --screenshot 250:bars.png \
        --screenshot end:last.png --shots native
    expect_status 0
    expect_one_line_err
    expect_err "stopped after 1,200 frames; the program was still running"
    expect_no_out
    expect_png first.png 720x400
    expect_png bars.png 320x400
    expect_png last.png 320x400
    expect_only first.png bars.png last.png
    ;;
screenshot_views)
    # As the adapter scans it and as a monitor shows it, side by side.
    run --headless --frames 260 --screenshot 0:text.png --screenshot 250:bars.png --shots both
    expect_status 0
    expect_png text.png 720x400
    expect_png text-seen.png 1600x1200
    expect_png bars.png 320x400
    expect_png bars-seen.png 1600x1200
    expect_only text.png text-seen.png bars.png bars-seen.png
    rm -f ./*.png
    run --headless --frames 260 --screenshot 250:bars.png --shots seen --video-size 800x600
    expect_status 0
    expect_png bars.png 800x600
    expect_only bars.png
    # As seen by default, at --video-size or at the size the shot names;
    # the adapter's own with --shots native.
    run --headless --frames 260 --screenshot 0:text.png --screenshot 250:bars.png:640x480 --video-size 800x600
    expect_status 0
    expect_png text.png 800x600
    expect_png bars.png 640x480
    run --headless --frames 260 --screenshot end:a.PNG:1024x768 --shots both
    expect_status 0
    expect_png a.PNG 320x400
    expect_png a-seen.PNG 1024x768
    run --headless --frames 260 --screenshot 250:bars.png --shots native
    expect_status 0
    expect_png bars.png 320x400
    expect_only bars.png text.png a.PNG a-seen.PNG
    rm -f text.png a.PNG a-seen.PNG
    # The second name of one shot is taken like any other.
    run --headless --frames 260 --screenshot 250:a.png --screenshot 251:a-seen.png --shots both
    expect_status 2
    expect_one_line_err
    expect_err "--screenshot 251:a-seen.png: the same file as --screenshot 250:a.png (a-seen.png)"
    expect_only bars.png
    # Every PNG says what it is: the frame, the CPU and zuv's version.
    need identify
    notes() { identify -format '%[Frame]|%[CPU]|%[Software]' "$1"; }
    version=$("$zuv" --version)
    # (The notes are the same at any size: the smallest is the quickest.)
    run --headless --frames 260 --screenshot 250:bars.png --shots both --record frames/ --video-size 320x240
    expect_status 0
    for png in bars.png bars-seen.png; do
        [ "$(notes "$png")" = "250|native|$version" ] || fail "$png says '$(notes "$png")'"
    done
    [ "$(notes frames/frame-000007.png)" = "7|native|$version" ] || fail "frame 7 says '$(notes frames/frame-000007.png)'"
    ;;
esc_ends_the_run)
    run --headless --press esc@300 --screenshot end:end.png --screenshot 299:before.png --shots native
    expect_status 0
    [ ! -s err ] || fail "stderr: $(cat err)"
    expect_no_out
    expect_png before.png 320x400
    expect_png end.png 720x400
    # Other keys do not end it.
    run --headless --frames 400 --press space@300 --press a@301 --press up@302 --screenshot end:end.png \
        --shots native
    expect_status 0
    expect_err "the program was still running"
    expect_png end.png 320x400
    ;;
esc_at_a_scanline)
    # The loop tests for Esc once a pass, after the scroll step (about
    # scanline 261): Esc as frame 300 begins ends that pass, Esc at its
    # scanline 300 the next one, a frame later.
    loops() { grep -o '"loop_frames": [0-9]*' "$1" | grep -o '[0-9]*$'; }
    run --headless --press esc@300 --beam-report early.json
    expect_status 0
    run --headless --press esc@300:300 --beam-report late.json
    expect_status 0
    run --headless --press esc@300:0:0 --beam-report same.json
    expect_status 0
    [ "$(loops late.json)" = "$(($(loops early.json) + 1))" ] ||
        fail "loop frames: $(loops early.json) with esc@300, $(loops late.json) with esc@300:300"
    [ "$(loops same.json)" = "$(loops early.json)" ] || fail "esc@300:0:0 is not esc@300"
    ;;
standard_output)
    # What cannot reach standard output is a failed output: the refusal
    # message on a full device is said to be lost. A run that writes nothing
    # there has nothing to lose.
    "$timeout_bin" 60 "$zuv" --headless --adapter 04 >/dev/full 2>err
    status=$?
    expect_status 2
    expect_one_line_err
    expect_err "^zuv: standard output: cannot write to it (No space left on device)$"
    "$timeout_bin" 60 "$zuv" --headless --frames 3 >/dev/full 2>err
    status=$?
    expect_status 0
    expect_err "stopped after 3 frames"
    # - is standard output, terminal or not; a picture goes there only
    # redirected, the digests' text to a terminal too.
    need script
    in_terminal "'$zuv' --headless --frames 3 --screenshot 2:- 2>err"
    expect_status 2
    expect_one_line_err
    expect_err "^zuv: --screenshot 2:-: standard output is a terminal; a picture goes there only when it is redirected"
    # An output that fails stops the run; those it left unmade are said.
    "$timeout_bin" 60 "$zuv" --headless --frames 1000 --digests - --screenshot end:e.png --beam-report b.json \
        >/dev/full 2>err
    status=$?
    expect_status 2
    [ "$(wc -l <err)" = 3 ] || fail "not three lines: $(cat err)"
    expect_err "^zuv: --digests -: cannot write to standard output (No space left on device)$"
    expect_err "^zuv: --screenshot end:e.png: not written, the run stopped after frame [0-9]* as an output failed$"
    expect_err "^zuv: --beam-report b.json: not written, the run stopped after frame [0-9]* as an output failed$"
    expect_only typescript screen
    in_terminal "'$zuv' --headless --frames 3 --digests - 2>err"
    expect_status 0
    [ "$(grep -cE '^[0-9]+ [0-9a-f]{16} [0-9]+.?$' screen)" = 3 ] || fail "the terminal shows: $(cat screen)"
    expect_only typescript screen
    ;;
terminal_end_screen)
    need script
    in_terminal "env -u NO_COLOR -u COLORTERM TERM=xterm '$zuv' --headless --press esc@300 2>err"
    expect_status 0
    [ "$(wc -l <screen)" -ge 23 ] || fail "the end screen has $(wc -l <screen) lines"
    grep -q $'\e\\[0;[0-9;]*m' screen || fail "no ANSI colours"
    grep -q $'\e\\[0;38;2;' screen && fail "24-bit colours without COLORTERM"
    # Code page 437 went through the table: no raw bytes above 7Fh that are
    # not UTF-8, and no C0 controls other than the escapes and line ends.
    iconv -f UTF-8 -t UTF-8 screen >/dev/null || fail "not UTF-8"
    LC_ALL=C grep -q $'[\x01-\x08\x0b\x0c\x0e-\x1a\x1c-\x1f\x7f]' screen && fail "control characters in the output"
    # The shell's prompt comes back on a line of its own below the screen.
    [ "$(tail -c 6 screen | od -An -tx1 | tr -d ' \n')" = 1b5b306d0d0a ] || fail "does not end with a reset and a new line"

    in_terminal "env COLORTERM=truecolor '$zuv' --headless --press esc@300 2>err"
    expect_status 0
    grep -q $'\e\\[0;38;2;' screen || fail "no 24-bit colours with COLORTERM=truecolor"
    # Colour 6 of the end screen's palette, if it uses it, is brown.
    grep -q $'\e\\[0;38;2;170;170;0' screen && fail "colour 6 is not brown"

    # 256 colours where TERM says so: brown as the palette's brown, 130.
    in_terminal "env -u NO_COLOR -u COLORTERM TERM=xterm-256color '$zuv' --headless --press esc@300 2>err"
    expect_status 0
    grep -q $'\e\\[0;38;5;[0-9]*;48;5;130m' screen || fail "brown is not 256-colour 130 with TERM=xterm-256color"
    grep -qE $'\e\\[0;(3|9)[0-7];4[0-7]' screen && fail "the terminal's own 16 colours with 256 colours"

    in_terminal "env NO_COLOR=1 '$zuv' --headless --press esc@300 2>err"
    expect_status 0
    [ "$(wc -l <screen)" -ge 23 ] || fail "the plain end screen has $(wc -l <screen) lines"
    grep -q $'\e\\[' screen && fail "escape sequences with NO_COLOR"

    # Without UTF-8 (the C locale) the pictures are ASCII look-alikes, not
    # bytes the terminal would show as garbage; with it, themselves.
    in_terminal "env LC_ALL=C NO_COLOR=1 '$zuv' --headless --press esc@300 2>err"
    expect_status 0
    [ "$(wc -l <screen)" -ge 23 ] || fail "the ASCII end screen has $(wc -l <screen) lines"
    LC_ALL=C grep -q $'[\x80-\xff]' screen && fail "bytes beyond ASCII under LC_ALL=C"
    grep -q -- '+=====' screen || fail "no double lines as = under LC_ALL=C"
    in_terminal "env LC_ALL=C.UTF-8 NO_COLOR=1 '$zuv' --headless --press esc@300 2>err"
    expect_status 0
    grep -q '╔═════' screen || fail "no double lines as such under LC_ALL=C.UTF-8"

    # The end screen is the last thing written, after zuv's own lines (here
    # the recording's), so that all of it stays on an 80 x 24 terminal: its
    # 23 rows and the shell's prompt. (The recording only has to say its
    # line: the smallest size is the quickest.)
    in_terminal "env NO_COLOR=1 '$zuv' --headless --press esc@300 --hold 0 --record frames/ --video-size 320x240"
    expect_status 0
    grep -q "zuv: recorded [0-9,]* frames\?" screen || fail "no line of the recording: $(cat screen)"
    top=$(grep -n '╔' screen | head -1 | cut -d: -f1)
    [ -n "$top" ] || fail "no end screen: $(cat screen)"
    after=$(tail -n +"$top" screen | grep -c "zuv:")
    [ "$after" = 0 ] || fail "zuv said $after lines after the end screen"
    rows=$(tail -n +"$top" screen | wc -l)
    [ "$rows" -le 23 ] || fail "the end screen and what follows take $rows lines, more than 24 with the prompt"
    rm -r frames

    # Not a terminal: nothing.
    run --headless --press esc@300
    expect_no_out
    ;;
end_screen_file)
    # ANSI art as the scene keeps it: code page 437, ANSI.SYS colours, SAUCE.
    run --headless --press esc@300 --end-screen end.ans --screenshot end:end.png --shots native
    expect_status 0
    [ -s end.ans ] || fail "no end.ans"
    [ "$(tail -c 128 end.ans | head -c 7)" = SAUCE00 ] || fail "end.ans has no SAUCE record"
    LC_ALL=C grep -q $'\xdb' end.ans || fail "end.ans has no code page 437 block characters"
    iconv -f UTF-8 -t UTF-8 end.ans >/dev/null 2>&1 && fail "end.ans is UTF-8, not code page 437"
    if command -v ansilove >/dev/null && command -v compare >/dev/null; then
        # A viewer shows what the adapter showed: the same cells and colours
        # (its VGA font and Debian's differ in a few glyphs' pixels).
        ansilove -q -f 80x25 -b 9 -o viewed.png end.ans >/dev/null || fail "ansilove cannot read end.ans"
        h=$(identify -format '%h' viewed.png)
        [ "$h" -ge 368 ] || fail "ansilove shows only $h rows of pixels"
        convert end.png -crop "720x$h+0+0" +repage shown.png
        differ=$(compare -metric AE viewed.png shown.png null: 2>&1)
        [ "${differ%.*}" -lt $((720 * h / 50)) ] || fail "$differ pixels differ between the ANSI art and the screen"
        rm -f viewed.png shown.png
    fi
    # Other names get the terminal's text; - is standard output, terminal or not.
    NO_COLOR=1 run --headless --press esc@300 --end-screen end.txt
    expect_status 0
    [ "$(wc -l <end.txt)" -ge 23 ] || fail "end.txt has $(wc -l <end.txt) lines"
    grep -q $'\e' end.txt && fail "escapes in end.txt with NO_COLOR"
    iconv -f UTF-8 -t UTF-8 end.txt >/dev/null || fail "end.txt is not UTF-8"
    env -u COLORTERM -u NO_COLOR TERM=xterm-256color "$timeout_bin" 60 "$zuv" --headless --press esc@300 \
        --end-screen - >out 2>err
    status=$?
    expect_status 0
    grep -q $'\e\\[0;38;5;[0-9]*;48;5;130m' out || fail "brown is not 256-colour 130 on standard output"
    [ "$(wc -l <out)" -ge 23 ] || fail "standard output has $(wc -l <out) lines"
    # Failures say so.
    "$timeout_bin" 60 "$zuv" --headless --press esc@300 --end-screen - >/dev/full 2>err
    status=$?
    expect_status 2
    expect_err "cannot write the end screen to standard output (No space left on device)"
    run --headless --frames 50 --end-screen late.ans
    expect_status 2
    expect_one_line_err
    expect_err "--end-screen late.ans: not written, the program did not end"
    expect_only end.ans end.png end.txt
    ;;
missing_ffmpeg)
    PATH=/nonexistent run --headless --frames 5 --record clip.mp4
    expect_status 2
    expect_one_line_err
    expect_err "ffmpeg not found"
    expect_only
    ;;
failing_ffmpeg)
    # An ffmpeg that fails on the first frame while the run goes on, and one
    # that fails only after the run has reached its last frame (it waits a
    # second first; the queue holds all 100): either fails the run and leaves
    # no recording. The end's screenshot is whole and kept when the run got
    # to its end, and said not to be written when the failure stopped it
    # first (which of the two is the host's timing).
    mkdir bin
    for delay in 0 1; do
        printf '#!/bin/sh\nsleep %s\nhead -c 3000000 >/dev/null\necho "No space left on device" >&2\nexit 1\n' \
            "$delay" >bin/ffmpeg
        chmod +x bin/ffmpeg
        rm -f end.png
        PATH="$work/bin:$PATH" run --headless --frames 100 --record clip.mp4 --screenshot end:end.png
        expect_status 2
        expect_err "No space left on device"
        if [ -e end.png ]; then
            expect_png end.png 1600x1200
            grep -q "not written" err && fail "end.png is there, and said not to be: $(cat err)"
            expect_only bin end.png
        else
            expect_err "^zuv: --screenshot end:end.png: not written, the run stopped after frame [0-9]* as an output failed$"
            expect_only bin
        fi
    done
    ;;
interrupted)
    need ffmpeg ffprobe
    # A run that would not end by itself, stopped with Ctrl+C's signal: the
    # recording so far is a whole file, and said to be cut short.
    timeout -s INT --preserve-status 3 "$zuv" --headless --record clip.mkv >out 2>err
    status=$?
    expect_status 130
    # The hint that the run has no end, and the end.
    [ "$(grep -vc "no end in sight" err)" = 1 ] || fail "stderr: $(cat err)"
    expect_err "SIGINT: stopped after [0-9,]* frames\?; recorded [0-9,]* frames\? to $work/clip.mkv ([0-9.]* s, 1600 x 1200 lossless, [0-9.]* [kM]B), cut short"
    frames=$(sed -n 's/.*; recorded \([0-9,]*\) frames\?.*/\1/p' err | tr -d ,)
    [ "$(video_frames clip.mkv)" = "1600,1200,$frames" ] || fail "clip.mkv: $(video_frames clip.mkv), expected $frames frames"
    expect_only clip.mkv
    ;;
ignored_signal)
    # A signal ignored when zuv starts (HUP under nohup) stays ignored; the
    # others still end it cleanly. The run has no end of its own, so only a
    # signal can end it, however fast the machine is.
    (trap '' HUP; exec "$zuv" --headless >out 2>err) &
    pid=$!
    # The hint comes once the handlers are in place and the run has begun.
    for _ in $(seq 300); do grep -q "no end in sight" err 2>/dev/null && break; sleep 0.1; done
    grep -q "no end in sight" err || fail "the run did not begin: $(cat err)"
    kill -HUP "$pid"
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "HUP ended zuv though it was ignored: $(cat err)"
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    expect_status 143
    expect_err "SIGTERM: stopped after"
    ;;
dosbox_no_display)
    # Checked before anything is made: without a display DOSBox would run on
    # in a text console.
    mkdir tmp
    env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work/tmp" "$zuv" --dosbox >out 2>err
    status=$?
    expect_status 2
    expect_one_line_err
    expect_err "no X display"
    expect_no_out
    [ -z "$(ls -A tmp)" ] || fail "left behind in TMPDIR: $(ls -A tmp)"
    expect_only tmp
    ;;
no_end_in_sight)
    # Said at once, terminal or not; runs that end by themselves say nothing.
    timeout -s INT --preserve-status 3 "$zuv" --headless >out 2>err
    status=$?
    expect_status 130
    head -1 err | grep -q "^zuv: headless with no end in sight: .*--frames N or --press esc@FRAME" ||
        fail "no hint: $(cat err)"
    [ "$(wc -l <err)" = 2 ] || fail "not the hint and the end: $(cat err)"
    for args in "--frames 5" "--press esc@10 --frames 20" "--press ESC@10 --frames 20"; do
        # shellcheck disable=SC2086
        run --headless $args
        grep -q "no end in sight" err && fail "a hint for $args"
    done
    ;;
early_keys)
    from=$(check_early_keys) || exit 1
    echo "the native build reads the keyboard from frame $from"
    ;;
record_folder)
    run --headless --frames 12 --record shots/
    expect_status 0
    expect_err "recorded 12 frames to $work/shots/"
    [ "$(ls shots | wc -l)" = 12 ] || fail "$(ls shots | wc -l) files in shots/"
    expect_png shots/frame-000000.png 1600x1200
    expect_png shots/frame-000011.png 1600x1200
    # A folder that is there must be empty, with a trailing slash or
    # without: frames never land among files that are there.
    run --headless --frames 12 --record shots/
    expect_status 2
    expect_one_line_err
    expect_err "^zuv: --record shots/: the folder is not empty (it holds frame-0000[0-9][0-9].png and 11 more); name a new folder, which zuv makes, or an empty one$"
    mkdir mine empty
    echo mine >mine/holiday.jpg
    run --headless --frames 5 --record mine
    expect_status 2
    expect_err "^zuv: --record mine/: the folder is not empty (it holds holiday.jpg); name a new folder"
    [ "$(ls mine)" = holiday.jpg ] && [ "$(cat mine/holiday.jpg)" = mine ] || fail "mine/ was changed: $(ls mine)"
    run --headless --frames 5 --record empty --video-size 320x240
    expect_status 0
    [ "$(ls empty | wc -l)" = 5 ] || fail "$(ls empty | wc -l) files in empty/"
    expect_only shots mine empty
    ;;
record_folder_disk_full)
    # A PNG folder recording on a file system that fills up: it fails with
    # one line that names the frame it could not write and those it kept,
    # each a whole PNG. The small file system is a tmpfs in a mount namespace
    # of the test's own.
    need unshare
    mkdir small
    unshare -rm true 2>/dev/null || skip "unshare cannot make a mount namespace here"
    unshare -rm sh -c 'mount -t tmpfs -o size=400k zuv-test "$1" && cd "$1" &&
        "$2" 120 "$3" --headless --frames 300 --record fr/ >"$4/out" 2>"$4/err"; echo $? >"$4/status";
        ls fr >"$4/kept"; for f in fr/*; do tail -c 8 "$f" | od -An -tx1 | tr -d " \n"; echo; done >"$4/ends"' \
        sh "$work/small" "$timeout_bin" "$zuv" "$work" || fail "could not run in the small file system"
    status=$(cat status)
    expect_status 2
    expect_one_line_err
    kept=$(wc -l <kept)
    [ "$kept" -gt 0 ] && [ "$kept" -lt 300 ] || fail "$kept frames kept"
    last=$(printf 'frame-%06d.png' $((kept - 1)))
    expect_err "--record fr/frame-$(printf %06d "$kept").png: cannot write (No space left on device); the $kept frames before it stay in .*/fr/ (frame-000000.png to $last)"
    [ "$(head -1 kept)" = frame-000000.png ] && [ "$(tail -1 kept)" = "$last" ] || fail "kept $(head -1 kept) to $(tail -1 kept)"
    [ "$(sort -u ends)" = 49454e44ae426082 ] || fail "not every frame kept is a whole PNG"
    ;;
hold)
    # The end screen stays 3 seconds once the program has ended by itself, or
    # as --hold says; --frames still ends the run at its frame.
    frames_with() {
        rm -rf frames
        run --headless --press esc@300 --record frames/ --video-size 320x240 "$@"
        expect_status 0
        ls frames | wc -l
    }
    none=$(frames_with --hold 0)
    two=$(frames_with --hold 2)
    default=$(frames_with)
    [ $((two - none)) = 140 ] || fail "--hold 2 added $((two - none)) frames, expected 140 (2 s at 70.086 Hz)"
    [ $((default - none)) = 210 ] || fail "the default hold added $((default - none)) frames, expected 210"
    [ "$(frames_with --frames 400 --hold 100)" = 400 ] || fail "--frames did not end a long hold"
    ;;
record_sizes)
    need ffmpeg ffprobe
    run --headless --frames 3 --record clip.mkv --video-size 640x480
    expect_status 0
    [ "$(video_frames clip.mkv)" = "640,480,3" ] || fail "clip.mkv: $(video_frames clip.mkv)"
    # Text mode and mode 13h frames alike fill one picture size.
    run --headless --frames 260 --record frames/ --video-size 800x600
    expect_status 0
    sizes=$(for f in frames/*.png; do png_size "$f"; done | sort -u)
    [ "$sizes" = 800x600 ] || fail "the PNG sequence has sizes $sizes"
    [ "$(ls frames | wc -l)" = 260 ] || fail "$(ls frames | wc -l) frames"
    ;;
record_video)
    need ffmpeg ffprobe
    run --headless --frames 40 --press esc@10 --record clip.webm
    expect_status 0
    expect_err "recorded 40 frames"
    [ "$(video_frames clip.webm)" = "1600,1200,40" ] || fail "clip.webm: $(video_frames clip.webm)"
    expect_only clip.webm
    ;;
unreachable_display)
    # A display that is named but answers no one: the window that was
    # wanted cannot open, which is said, and nothing is recorded instead.
    need xdpyinfo
    xdpyinfo -display :4242 >/dev/null 2>&1 && skip "display :4242 answers here"
    env -u WAYLAND_DISPLAY DISPLAY=:4242 "$timeout_bin" 60 "$zuv" --frames 30 >out 2>err
    status=$?
    expect_status 2
    expect_one_line_err
    expect_err "^zuv: cannot open the display (.*); nothing was written (--headless runs without a window)$"
    expect_only
    ;;
no_display_records)
    need ffmpeg ffprobe
    env -u DISPLAY -u WAYLAND_DISPLAY "$zuv" --frames 30 >out 2>err
    status=$?
    expect_status 0
    head -1 err | grep -q "no display" || fail "first line: $(head -1 err)"
    expect_err "recorded 30 frames to $work/zuv.mp4"
    [ "$(video_frames zuv.mp4)" = "1600,1200,30" ] || fail "zuv.mp4: $(video_frames zuv.mp4)"
    expect_only zuv.mp4
    ;;
no_display_file_made_meanwhile)
    # The fallback's recording takes its name when it is whole: a zuv.mp4
    # made meanwhile (here by a stand-in for ffmpeg, while it records) is
    # kept, and the recording is zuv-2.mp4.
    mkdir bin
    printf '#!/bin/sh\necho made meanwhile >zuv.mp4\ncat >/dev/null\necho recorded >&3\n' >bin/ffmpeg
    chmod +x bin/ffmpeg
    env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" "$timeout_bin" 60 "$zuv" --frames 5 >out 2>err
    status=$?
    expect_status 0
    head -1 err | grep -q "no display.*zuv.mp4" || fail "first line: $(head -1 err)"
    expect_err "recorded 5 frames to $work/zuv-2.mp4"
    [ "$(cat zuv.mp4)" = "made meanwhile" ] || fail "zuv.mp4 was replaced"
    [ "$(cat zuv-2.mp4)" = recorded ] || fail "zuv-2.mp4 is not the recording"
    expect_only bin zuv.mp4 zuv-2.mp4
    ;;
no_display_no_ffmpeg)
    env -u DISPLAY -u WAYLAND_DISPLAY PATH=/nonexistent "$zuv" --frames 25 >out 2>err
    status=$?
    expect_status 0
    head -1 err | grep -q "no display.*zuv-frames/" || fail "first line: $(head -1 err)"
    [ "$(ls zuv-frames | wc -l)" = 25 ] || fail "$(ls zuv-frames | wc -l) files in zuv-frames/"
    expect_only zuv-frames
    ;;
typed_values)
    # What the user typed comes back quoted, its control characters as
    # escapes, in one line that the terminal cannot take for a command; and
    # the quoted form, pasted into bash, is the same bytes again.
    for value in $'\e]0;retitled\a' $'two\nlines' $'\x9b2J' 'a b' "it's" $'tab\there' $'\xc2\x9b31m' $'\xff\xfe'; do
        run --vga "$value"
        expect_status 2
        expect_one_line_err
        LC_ALL=C grep -q '[[:cntrl:]]' <(head -c -1 err) && fail "control characters in: $(od -c err | head -3)"
        shown=$(sed -n 's/^zuv: --vga \(.*\): unknown card; .*/\1/p' err)
        [ -n "$shown" ] || fail "the value is not said: $(cat err)"
        eval "back=$shown"
        [ "$back" = "$value" ] || fail "$shown reads back as $(printf %q "$back"), not $(printf %q "$value")"
    done
    # A name zuv did not quote itself (an output's file) is shown with its
    # control characters as escapes too.
    run --headless --frames 3 --screenshot $'2:no\e[2Jwhere/shot.png'
    expect_status 2
    expect_one_line_err
    LC_ALL=C grep -q '[[:cntrl:]]' <(head -c -1 err) && fail "control characters in: $(od -c err | head -3)"
    expect_err 'no\\e\[2Jwhere/shot.png'
    # An output's name as typed, quoted as the shell would take it back.
    run --headless --frames 3 --screenshot '2:no such/shot.png'
    expect_status 2
    expect_err "^zuv: --screenshot '2:no such/shot.png': "
    mkdir 'my frames'
    touch 'my frames/mine'
    run --headless --frames 3 --record 'my frames'
    expect_status 2
    expect_err "^zuv: --record 'my frames/': the folder is not empty (it holds mine)"
    [ "$(ls 'my frames')" = mine ] || fail "my frames/ was changed: $(ls 'my frames')"
    rm -r 'my frames'
    expect_only
    ;;
*)
    fail "no such case"
    ;;
esac
exit 0
