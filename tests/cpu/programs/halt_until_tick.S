// HLT with interrupts enabled: the processor waits for the next interrupt
// (the timer's), whose BIOS handler runs, and goes on after the HLT.
        .code16
        .text
        .globl _start
_start: sti
        hlt
        movw    $0x4C05, %ax
        int     $0x21
