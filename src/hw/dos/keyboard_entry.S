// The keyboard interrupt entry. The processor comes here on IRQ 1 with
// interrupts disabled and only CS:IP and FLAGS saved. The C++ handler is
// 32-bit-register code that takes DS = ES = its own segment and may use FS, so
// everything is saved in full and the data segments are loaded from CS.

        .section .text.zuv_keyboard_entry, "ax", @progbits
        .code16
        .globl  zuv_keyboard_entry
zuv_keyboard_entry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        calll   _ZN3zuv16keyboard_handlerEv
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        iretw

        .section .note.GNU-stack, "", @progbits
