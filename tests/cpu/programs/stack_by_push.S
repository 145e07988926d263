// The stack pointer moved below the program's image by PUSHes that the CPU
// runs one after the other: the boundary after the one that went too far
// finds the stack outside the program's memory, before the next instruction.
        .code16
        .text
        .globl _start
_start: movw    $end + 4, %sp
        pushw   %ax
        pushw   %ax
        pushw   %ax
        incw    %ax
        movw    $0x4C00, %ax
        int     $0x21
end:
