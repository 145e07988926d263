// A 32-bit offset past the segment's 64 KiB: a 386 in real mode faults (this
// is why the start-up code clears ESP's upper half).
        .code16
        .text
        .globl _start
_start: movl    $0x10000, %ebx
        movb    (%ebx), %al
