// A status poll loop entered with an interrupt already pending: the timer's
// tick arrives while interrupts are disabled, and STI leads straight into
// the loop (the tick is taken after its IN, the instruction after STI). The
// program's own timer handler notes where it interrupted (the offset it
// returns to) and AL there, then hands over to the BIOS's. The loop waits
// for the vertical retrace; at the end the notes go to standard output, and
// the program exits with status 0.
        .code16
        .include "vectors.inc"
        .text
        .globl _start
_start: cli
        xorw    %ax, %ax
        movw    %ax, %es
        take_vector 8, handler
        // Until the tick is pending: the 8259's request register (OCW3 0Ah).
        movb    $0x0A, %al
        outb    %al, $0x20
1:      inb     $0x20, %al
        testb   $1, %al
        jz      1b
        movw    $0x3DA, %dx
        sti
2:      inb     %dx, %al
        testb   $8, %al
        jz      2b
        cli
        give_back_vector 8
        sti
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $4, %cx
        movw    $notes, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

        note_where_handler notes

old_vector: .word 0, 0
notes:      .byte 0, 0, 0, 0
