// Puts the keys "zuv" into the BIOS keyboard buffer and exits, so that the
// next program starts with keys waiting.
        .code16
        .text
        .globl _start
_start:
        movw    $keys, %si
1:      lodsw                           // AH = scan code, AL = character
        testw   %ax, %ax
        jz      2f
        movw    %ax, %cx
        movb    $0x05, %ah              // keyboard BIOS: store a keystroke
        int     $0x16
        jmp     1b
2:      movw    $0x4C00, %ax
        int     $0x21

keys:
        .word   0x2C7A, 0x1675, 0x2F76, 0
