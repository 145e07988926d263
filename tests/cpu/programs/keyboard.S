// A keyboard handler of the program's own, entered through the vector table.
// With interrupts disabled the program waits until a scan code is in the
// keyboard controller; after STI one more instruction runs (INC BX) before
// the interrupt is taken. The handler keeps the code and BX; the program
// puts the BIOS's vector back and exits with the code as its status, after
// writing BX as a byte.
        .code16
        .include "vectors.inc"
        .text
        .globl _start
_start: cli
        xorw    %ax, %ax
        movw    %ax, %es
        take_vector 9, handler
1:      inb     $0x64, %al              // until a byte waits in the controller
        testb   $1, %al
        jz      1b
        xorw    %bx, %bx
        sti
        incw    %bx
        incw    %bx
2:      cmpb    $0, done
        je      2b
        cli
        give_back_vector 9
        sti
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $1, %cx
        movw    $seen_bx, %dx
        int     $0x21
        movb    $0x4C, %ah
        movb    code, %al
        int     $0x21

handler:
        pushw   %ax
        inb     $0x60, %al
        movb    %al, %cs:code
        movb    %bl, %cs:seen_bx
        movb    $1, %cs:done
        inb     $0x61, %al              // acknowledge the byte to the keyboard
        orb     $0x80, %al
        outb    %al, $0x61
        andb    $0x7F, %al
        outb    %al, $0x61
        movb    $0x20, %al              // end of interrupt
        outb    %al, $0x20
        popw    %ax
        iretw

old_vector: .word 0, 0
code:   .byte   0
seen_bx: .byte  0xEE
done:   .byte   0
