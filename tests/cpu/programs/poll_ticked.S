// A status poll loop until the display is blanked (from dot 640 of a
// scanline), with the program's own timer handler in place: it notes where
// the tick came (the offset it returns to) and AL there, then hands over to
// the BIOS's. The tests start it at dot after dot around the tick. At the
// end the note (zeros without a tick) goes to standard output; exit status 0.
        .code16
        .include "vectors.inc"
        .text
        .globl _start
_start: cli
        xorw    %ax, %ax
        movw    %ax, %es
        take_vector 8, handler
        movw    $0x3DA, %dx
        sti
1:      inb     %dx, %al
        testb   $1, %al
        jz      1b
        cli
        give_back_vector 8
        sti
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $4, %cx
        movw    $note, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

        note_where_handler note

old_vector: .word 0, 0
note:       .byte 0, 0, 0, 0
