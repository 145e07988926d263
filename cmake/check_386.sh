#!/bin/sh
# Fails when the code of a .COM holds an instruction that a 386 does not have.
#
# usage: check_386.sh OBJDUMP NM PROGRAM.elf PROGRAM.COM
#
# The code is disassembled as the CPU sees it in real mode (16-bit operands
# and addresses, loaded at 100h), from 100h up to the linker's __text_end, so
# no data is read as code. Refused: everything from the 486 on (bswap, xadd,
# cmpxchg, cpuid, rdtsc, cmov, long NOPs, ud2 ...), MMX/SSE/AVX, x87
# instructions (a 386 need not have a coprocessor) and bytes that decode to
# nothing.
set -eu

if [ $# -ne 4 ]; then
    echo "usage: $0 OBJDUMP NM PROGRAM.elf PROGRAM.COM" >&2
    exit 2
fi
objdump=$1
nm=$2
elf=$3
com=$4

text_end=$("$nm" "$elf" | awk '$3 == "__text_end" { print $1 }')
if [ -z "$text_end" ]; then
    echo "$0: $elf has no __text_end symbol" >&2
    exit 2
fi

listing=$("$objdump" -D -b binary -mi386 -Maddr16,data16 --adjust-vma=0x100 \
    --stop-address=0x"$text_end" "$com")

# Each instruction line is "address:<TAB>bytes<TAB>instruction"; the words of
# the instruction before its operands are its prefixes and mnemonic.
offending=$(printf '%s\n' "$listing" | awk -F '\t' '
    NF >= 3 {
        text = $3
        bad = 0
        if (text ~ /\(bad\)/ || text ~ /%([xyz]mm|mm|k)[0-9]/ || text ~ /%st/) {
            bad = 1
        }
        n = split(text, words, " ")
        for (i = 1; i <= n && !bad; i++) {
            w = words[i]
            if (w ~ /^[%$(*0-9-]/) {
                break  # operands begin
            }
            if (w ~ /^(cmov|fcmov|bswap|xadd|cmpxchg|invd|wbinvd|invlpg|cpuid|rdtsc|rdmsr|wrmsr|rdpmc|rsm|sys|ud[012]|nop[wl]|popcnt|lzcnt|tzcnt|movbe|crc32|pause|[lms]fence|clflush|fxsave|fxrstor|ldmxcsr|stmxcsr|movnti|prefetch|endbr|emms|femms)/) {
                bad = 1
            }
            if (w ~ /^f/ && w != "fs" || w == "wait") {
                bad = 1  # x87
            }
        }
        if (bad) {
            print
        }
    }')

if [ -n "$offending" ]; then
    echo "$com: instructions that a 386 does not have:" >&2
    printf '%s\n' "$offending" >&2
    exit 1
fi
