// A call that calls itself: the stack grows down into the program.
        .code16
        .text
        .globl _start
_start:
1:      call    1b
