// An opcode that no x86 processor has, after one that runs.
        .code16
        .text
        .globl _start
_start: movw    $1, %ax
        .byte   0x0F, 0xFF
