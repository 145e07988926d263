// Instructions that the program rewrites after they have run run as
// rewritten: an ADD whose ninth byte (its immediate's top byte) and one
// whose third (its immediate) change each time round the loop. Exits with
// 0 when both ran as rewritten every time, else with bit 0 for the first
// and bit 1 for the second.
        .code16
        .text
        .globl _start
_start: xorw    %dx, %dx
        movb    $1, %bl
        movw    $3, %cx
first:  addl    $0x01000001, value
second: addw    $1, %dx
        incb    %bl
        movb    %bl, first + 8
        movb    %bl, second + 2
        loop    first
        xorb    %al, %al
        cmpl    $0x06000003, value
        je      1f
        orb     $1, %al
1:      cmpw    $6, %dx
        je      2f
        orb     $2, %al
2:      movb    $0x4C, %ah
        int     $0x21
value:  .long   0
