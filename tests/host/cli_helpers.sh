# What the command-line case scripts share; sourced with `case` and `zuv` set
# and the working folder made. run_limit: seconds a run may take.
fail() { echo "FAIL ($case): $*" >&2; exit 1; }
skip() { echo "SKIP ($case): $*"; exit 77; }
need() { for t in "$@"; do command -v "$t" >/dev/null || skip "$t is not installed"; done; }

timeout_bin=$(command -v timeout) || skip "timeout is not installed"

# Runs zuv with a time limit; standard output to `out`, standard error to `err`.
run() {
    "$timeout_bin" "${run_limit:-120}" "$zuv" "$@" >out 2>err
    status=$?
}
expect_status() {
    [ "$status" = "$1" ] || fail "exit status $status, expected $1; stderr: $(cat err)"
}
expect_err() {
    grep -q -- "$1" err || fail "stderr lacks '$1': $(cat err)"
}
expect_one_line_err() {
    [ "$(wc -l <err)" = 1 ] || fail "stderr is not one line: $(cat err)"
}
expect_no_err() {
    [ ! -s err ] || fail "stderr: $(cat err)"
}
expect_no_out() {
    [ ! -s out ] || fail "unexpected standard output: $(head -c 300 out)"
}
