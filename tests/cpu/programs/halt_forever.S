// HLT with interrupts disabled: nothing can ever wake the processor.
        .code16
        .text
        .globl _start
_start: cli
        hlt
