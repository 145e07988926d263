// DOS's output functions and what they leave in the registers: a '$'-ended
// string (09h, AL = '$'), bytes to handle 1 (40h: AX = count, CF clear), to
// a handle that is not open (CF set, AX = 6); then the registers as bytes,
// and exit status 7.
        .code16
        .text
        .globl _start
_start: movb    $0x09, %ah
        movw    $dollar, %dx
        int     $0x21
        movb    %al, results

        movb    $0x40, %ah
        movw    $1, %bx
        movw    $5, %cx
        movw    $text, %dx
        int     $0x21
        movw    %ax, results + 1
        setc    results + 3

        movb    $0x40, %ah
        movw    $9, %bx
        movw    $5, %cx
        movw    $text, %dx
        int     $0x21
        movw    %ax, results + 4
        setc    results + 6

        movb    $0x40, %ah
        movw    $1, %bx
        movw    $7, %cx
        movw    $results, %dx
        int     $0x21
        movw    $0x4C07, %ax
        int     $0x21

dollar: .ascii  "one\r\n$"
text:   .ascii  "two\r\n"
results: .fill  7, 1, 0xEE
