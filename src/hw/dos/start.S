// Start-up code of ZUV.COM. DOS enters a .COM at CS:0100h with CS = DS = ES =
// SS = the program's segment and SP near the top of it.

#undef i386     // the preprocessor's target macro would eat the .arch name

        .section .text.zuv_start, "ax", @progbits
        .code16
        .globl  _start
_start:
        cld

        // Until the CPU is known to be a 386, only 8086 instructions.
        .arch   i8086
        // FLAGS bits 12-15 are always set on an 8086 or 80186, always clear
        // on an 80286 in real mode; a 386 lets them be changed.
        pushfw
        popw    %cx                     // the flags as found
        movw    %cx, %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      .Lold_cpu
        movw    %cx, %ax
        orw     $0xF000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        pushw   %cx
        popfw                           // put the flags back
        testw   $0xF000, %ax
        jz      .Lold_cpu

        // DOS puts the stack at the top of the memory it gave the program;
        // below it must lie the image, the bss and the stack reserve.
        cmpw    $__stack_floor, %sp
        jb      .Lno_memory

        .arch   i386
        // GCC addresses the stack through ESP: its upper half must be 0.
        // DOS leaves SP at FFFEh; the code keeps the stack in 4-byte slots.
        movzwl  %sp, %esp
        andl    $-4, %esp

        // DOS does not clear the memory past the end of the file.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorw    %ax, %ax
        rep stosb

        calll   _ZN3zuv8zuv_mainEv
        movb    $0x4C, %ah              // exit with the status in AL
        int     $0x21

        .arch   i8086
.Lold_cpu:
        movw    $old_cpu_message, %dx
        jmp     .Lrefuse
.Lno_memory:
        movw    $no_memory_message, %dx
.Lrefuse:
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21
        .arch   i386

        .section .zuv_stage_signature, "a", @progbits
        .ascii  "ZUV stages"

        .section .rodata.zuv_start, "a", @progbits
old_cpu_message:
        .ascii  "ZUV needs a 386 or better.\r\n$"
no_memory_message:
        .ascii  "ZUV needs more free memory.\r\n$"

        .section .note.GNU-stack, "", @progbits
