// A far jump into memory that holds neither the program nor the BIOS.
        .code16
        .text
        .globl _start
_start: nop
        ljmp    $0x2000, $0x0000
