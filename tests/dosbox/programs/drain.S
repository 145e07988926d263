// Takes every key out of the BIOS keyboard buffer and writes its character
// to standard output.
        .code16
        .text
        .globl _start
_start:
1:      movb    $0x01, %ah              // keyboard BIOS: is a key waiting?
        int     $0x16
        jz      2f
        xorb    %ah, %ah                // read it
        int     $0x16
        movb    %al, %dl
        movb    $0x02, %ah              // DOS: write the character
        int     $0x21
        jmp     1b
2:      movw    $0x4C00, %ax
        int     $0x21
