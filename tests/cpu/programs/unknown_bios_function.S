// A video BIOS function the machine's BIOS does not provide (0Eh: teletype).
        .code16
        .text
        .globl _start
_start: movw    $0x0E41, %ax
        int     $0x10
        movw    $0x4C00, %ax
        int     $0x21
