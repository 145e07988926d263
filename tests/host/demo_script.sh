#!/bin/bash
# scripts/demo.sh in a tree of its own, with stand-ins for the build and for
# zuv: zuv runs in the folder the user stands in with the arguments as given,
# the build says one line when it works and all it said when it fails.
#
# demo_script.sh DEMO_SH. Exit 0: passed; 1: failed.
set -u
demo=$(realpath "$1") || exit 1

fail() { echo "FAIL (demo.sh): $*" >&2; exit 1; }
work=$(mktemp -d -t zuv-demo.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/tree/build" "$work/user/place" "$work/tmp"
export TMPDIR=$work/tmp
cp "$demo" "$work/tree/scripts/demo.sh"
cat >"$work/tree/scripts/setup.sh" <<'STUB'
#!/bin/bash
for i in $(seq 40); do echo "[ $i%] Building CXX object $i.o"; done
[ -z "${FAIL_BUILD:-}" ] || { echo "error: something.cpp:1: broken" >&2; exit 2; }
STUB
cat >"$work/tree/build/zuv" <<'STUB'
#!/bin/bash
echo "cwd=$PWD"
for a in "$@"; do echo "arg=$a"; done
STUB
chmod +x "$work/tree/scripts/setup.sh" "$work/tree/build/zuv" "$work/tree/scripts/demo.sh"

cd "$work/user/place" || exit 1
../../tree/scripts/demo.sh --record clip.mp4 --screenshot 'end:my shot.png' >out 2>err
status=$?
[ "$status" = 0 ] || fail "exit status $status: $(cat err)"
[ "$(cat out)" = "cwd=$work/user/place
arg=--record
arg=clip.mp4
arg=--screenshot
arg=end:my shot.png" ] || fail "zuv did not run here with the arguments as given: $(cat out)"
[ "$(wc -l <err)" = 1 ] || fail "the build said more than one line: $(cat err)"
grep -q "^demo: built $work/tree/build/zuv$" err || fail "the line is: $(cat err)"

FAIL_BUILD=1 ../../tree/scripts/demo.sh --help >out 2>err
status=$?
[ "$status" = 1 ] || fail "a failed build gave exit status $status"
[ ! -s out ] || fail "zuv ran after a failed build: $(cat out)"
grep -q "error: something.cpp:1: broken" err || fail "the build's error was not shown: $(cat err)"
grep -q "Building CXX object 40.o" err || fail "the build's output before the error was not shown"
[ -z "$(ls -A "$work/tmp")" ] || fail "left behind: $(ls -A "$work/tmp")"
echo "passed"
