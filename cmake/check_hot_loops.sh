#!/bin/sh
# Checks the DOS code of the per-frame bar stages: the wave table is computed
# with table reads, shifts and additions only, and the scanline loop does its
# two table reads and eight stores with no arithmetic call and no multiply.
# Usage: check_hot_loops.sh OBJDUMP ZUV.COM.elf
set -eu
objdump=$1
elf=$2

disasm() {
    "$objdump" -d -mi386 -Maddr16,data16 --no-show-raw-insn "$elf" |
        awk -v fn="$1" '$0 ~ "<" fn ">:$" {on = 1; next} on && /^$/ {exit} on {print}'
}

fail=0
for fn in _ZN3zuv17compute_bar_tableEv '_ZN3zuv12_GLOBAL__N_112compute_wave[A-Za-z0-9_]*' \
          _ZN3zuv9draw_barsEv _ZN3zuv17wait_hblank_startEv; do
    code=$(disasm "$fn")
    if [ -z "$code" ]; then
        echo "check_hot_loops: $fn not found in $elf" >&2
        fail=1
        continue
    fi
    if echo "$code" | grep -E '\s(i?mul|i?div)[bwl]?\s' >&2; then
        echo "check_hot_loops: $fn multiplies or divides" >&2
        fail=1
    fi
done

# draw_bars: eight 16-bit stores through FS per scanline, and the only call is
# the wait for the next horizontal blank.
bars=$(disasm _ZN3zuv9draw_barsEv)
stores=$(echo "$bars" | grep -cE 'movw\s+\$0x[0-9a-f]+,%fs:' || true)
if [ "$stores" -ne 8 ]; then
    echo "check_hot_loops: draw_bars has $stores immediate stores to video memory, not 8" >&2
    fail=1
fi
if echo "$bars" | grep -E 'call' | grep -vq 'wait_hblank_start'; then
    echo "check_hot_loops: draw_bars calls something other than wait_hblank_start:" >&2
    echo "$bars" | grep -E 'call' >&2
    fail=1
fi
exit $fail
