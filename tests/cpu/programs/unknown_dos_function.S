// A DOS function the machine's DOS does not provide (30h: get version).
        .code16
        .text
        .globl _start
_start: movb    $0x30, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
