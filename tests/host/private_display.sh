# Sourced by the host's shell tests: a work folder of their own and a private
# Xvfb display, both removed on exit with every process the test started.
#
# private_display NAME SCREEN: makes $work (and cds there), starts Xvfb with
# SCREEN (e.g. 1280x1024x24) and exports DISPLAY. The caller defines skip()
# and adds the pids it starts to the `started` array.
started=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
    [ -n "${work:-}" ] && rm -rf "$work"
}
trap cleanup EXIT

private_display() {
    work=$(mktemp -d -t "$1.XXXXXX") || exit 1
    cd "$work" || exit 1
    # Xvfb writes the display's number when it is ready. Without -noreset it
    # resets as its last client leaves, and refuses the next for a moment.
    Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp -noreset 3>display 2>xvfb.log &
    started+=($!)
    for _ in $(seq 100); do [ -s display ] && break; sleep 0.1; done
    [ -s display ] || skip "Xvfb did not start: $(tail -3 xvfb.log)"
    export DISPLAY=:$(cat display)
    unset WAYLAND_DISPLAY
}
