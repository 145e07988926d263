// Leaves the machine in mode 13h with a pattern on the screen, as a game
// that exits without restoring the text mode would.
        .code16
        .text
        .globl _start
_start:
        cld
        movw    $0x0013, %ax            // video BIOS: set mode 13h
        int     $0x10
        movw    $0xA000, %ax
        movw    %ax, %es
        xorw    %di, %di
        movw    $64000, %cx
1:      movw    %di, %ax                // colour = low byte of the offset
        stosb
        loop    1b
        movw    $0x4C00, %ax            // exit, status 0
        int     $0x21
