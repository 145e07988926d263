        .code16
        .text
        .globl _start
_start: xorw    %cx, %cx
        divw    %cx
