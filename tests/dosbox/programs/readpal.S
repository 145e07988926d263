// Reads all 256 DAC entries and writes their 768 bytes (red, green, blue of
// each, 6 bits) to standard output.
        .code16
        .text
        .globl _start
_start:
        cld
        movw    $0x3C7, %dx             // DAC read index 0
        xorb    %al, %al
        outb    %al, %dx
        movw    $0x3C9, %dx
        movw    $buffer, %di
        movw    $768, %cx
1:      inb     %dx, %al
        stosb
        loop    1b
        movb    $0x40, %ah              // DOS: write to handle 1
        movw    $1, %bx
        movw    $768, %cx
        movw    $buffer, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

buffer:                                 // the 768 bytes after the program
