// Two port writes with a thousand NOPs between them: the time between them
// is the port's cost and the instructions' clocks.
        .code16
        .text
        .globl _start
_start: outb    %al, $0x70
        .rept   1000
        nop
        .endr
        outb    %al, $0x70
        movw    $0x4C00, %ax
        int     $0x21
