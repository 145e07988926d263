// A jump to an address in the program's segment beyond the end of its image.
        .code16
        .text
        .globl _start
_start: movw    $0x8000, %ax
        jmp     *%ax
