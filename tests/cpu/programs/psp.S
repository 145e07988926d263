// What DOS leaves for a .COM: the first bytes of the PSP, its command tail,
// the segment registers, IP, SP and the word on the stack, FLAGS. Written
// out as bytes; then a RET to PSP:0 ends the program.
        .code16
        .text
        .globl _start
_start: call    1f
1:      popw    results + 14            // IP of the instruction after the call (103h)
        movw    %sp, results + 0
        movw    %ss, results + 2
        movw    %cs, results + 4
        movw    %ds, results + 6
        movw    %es, results + 8
        movw    %sp, %bp
        movw    (%bp), %ax
        movw    %ax, results + 10       // the word on the stack
        pushfw
        popw    results + 12
        movw    0x0000, %ax
        movw    %ax, results + 16       // INT 20h
        movw    0x0002, %ax
        movw    %ax, results + 18       // the end of the program's memory
        movw    0x0080, %ax
        movw    %ax, results + 20       // the command tail: length, CR

        movb    $0x40, %ah
        movw    $1, %bx
        movw    $22, %cx
        movw    $results, %dx
        int     $0x21
        ret

results: .fill  22, 1, 0xEE
