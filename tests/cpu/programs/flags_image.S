// What PUSHF stores after FLAGS was loaded with bits 12..15 set and with
// them clear, and what PUSHFD stores with IOPL and NT set: written out as
// two words and a doubleword.
        .code16
        .text
        .globl _start
_start: pushfw
        popw    %si                     // the flags as found
        movw    $0xF002, %ax
        pushw   %ax
        popfw
        pushfw
        popw    results
        movw    $0x0002, %ax
        pushw   %ax
        popfw
        pushfw
        popw    results + 2
        movl    $0x00007002, %eax
        pushl   %eax
        popfl
        pushfl
        popl    results + 4
        pushw   %si
        popfw

        movb    $0x40, %ah
        movw    $1, %bx
        movw    $8, %cx
        movw    $results, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

results: .fill  8, 1, 0xEE
