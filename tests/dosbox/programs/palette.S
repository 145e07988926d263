// Changes three text-mode colours in the DAC and exits: blue becomes purple,
// cyan orange and brown (DAC entry 14h) dark grey.
        .code16
        .text
        .globl _start
_start:
        movw    $colours, %si
        movw    $3, %cx
1:      movw    $0x3C8, %dx             // DAC write index
        lodsb
        outb    %al, %dx
        incw    %dx                     // DAC data: red, green, blue
        lodsb
        outb    %al, %dx
        lodsb
        outb    %al, %dx
        lodsb
        outb    %al, %dx
        loop    1b
        movw    $0x4C00, %ax
        int     $0x21

colours:                                // entry, red, green, blue (6 bits)
        .byte   0x01, 40, 0, 40
        .byte   0x03, 63, 32, 0
        .byte   0x14, 16, 16, 16
