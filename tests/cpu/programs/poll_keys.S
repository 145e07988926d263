// Status poll loops of each form the CPU works out in one step, interrupted
// by the keyboard wherever a key comes in. The handler notes where each
// interrupt came and what AL and the flags held there; at the end the program
// writes the notes to standard output (four bytes each: the offset it
// returned to, AL, the low byte of FLAGS) and exits.
        .code16
        .include "vectors.inc"
        .text
        .globl _start
_start: cli
        xorw    %ax, %ax
        movw    %ax, %es
        take_vector 9, handler
        inb     $0x21, %al
        movb    %al, old_mask
        movb    $0xFD, %al              // the keyboard alone
        outb    %al, $0x21
        movw    $notes, %di
        movw    $0x3DA, %dx
        movb    $8, %cl
        movw    $30, %bp                // frames
        sti
frame:
to_retrace:
        inb     %dx, %al                // until the retrace: TEST AL, CL
        testb   %cl, %al
        jz      to_retrace
in_retrace:
        inb     %dx, %al                // while in the retrace: TEST AL, imm8
        testb   $8, %al
        jnz     in_retrace
        movw    $200, %si
line:
in_blank:
        inb     %dx, %al                // while blanked: AND AL, imm8
        andb    $1, %al
        jnz     in_blank
to_blank:
        inb     %dx, %al                // until blanked: a near jump back
        testb   $1, %al
        .byte   0x0F, 0x84              // jz near to_blank
        .word   to_blank - (. + 2)
        decw    %si
        jnz     line
        decw    %bp
        jnz     frame
        cli
        give_back_vector 9
        movb    old_mask, %al
        outb    %al, $0x21
        sti
        movb    $0x40, %ah
        movw    $1, %bx
        movw    %di, %cx
        subw    $notes, %cx
        movw    $notes, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

handler:
        pushw   %bp
        movw    %sp, %bp
        pushw   %ax
        cmpw    $notes_end, %di
        jae     1f
        movw    2(%bp), %ax             // where the interrupt came
        movw    %ax, (%di)
        movb    -2(%bp), %al            // the interrupted AL
        movb    %al, 2(%di)
        movb    6(%bp), %al             // and its flags
        movb    %al, 3(%di)
        addw    $4, %di
1:      inb     $0x60, %al
        inb     $0x61, %al              // acknowledge the byte to the keyboard
        orb     $0x80, %al
        outb    %al, $0x61
        andb    $0x7F, %al
        outb    %al, $0x61
        movb    $0x20, %al              // end of interrupt
        outb    %al, $0x20
        popw    %ax
        popw    %bp
        iretw

old_vector: .word 0, 0
old_mask: .byte 0
        .balign 2
notes:  .space  4 * 3000
notes_end:
