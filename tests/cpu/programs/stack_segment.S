// The stack moved to another segment.
        .code16
        .text
        .globl _start
_start: movw    $0x3000, %ax
        movw    %ax, %ss
        nop
