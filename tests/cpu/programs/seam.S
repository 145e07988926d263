// Instructions whose pricing the clock model's seam must get right: a
// prefixed one, a jump, a taken and a not-taken branch, a repeated string
// store, then the exit.
        .code16
        .text
        .globl _start
_start: movl    $1, %eax                // 66 B8 01 00 00 00
        jmp     1f                      // EB 01: taken
        nop
1:      xorw    %cx, %cx
        jcxz    2f                      // E3 00: to the next instruction
2:      incw    %cx
        jcxz    3f                      // not taken
3:      movw    $3, %cx
        movw    $buffer, %di
        rep stosb                       // F3 AA: three times
        movw    $0x4C00, %ax
        int     $0x21

buffer: .fill   3, 1, 0
