// memcpy, memset, memmove and memcmp, which GCC may call even in freestanding
// code. They follow the i386 calling convention of g++ -m16: arguments on the
// stack in 4-byte slots above a 4-byte return address, the result in EAX,
// EBX, ESI, EDI and EBP kept. Every pointer and count fits in 16 bits, so the
// string instructions run with 16-bit addressing (SI, DI, CX); ES = DS.

        .code16

// void* memcpy(void* dst, const void* src, size_t n)
        .section .text.memcpy, "ax", @progbits
        .globl  memcpy
memcpy:
        pushl   %esi
        pushl   %edi
        movl    12(%esp), %edi
        movl    16(%esp), %esi
        movl    20(%esp), %ecx
        movl    %edi, %eax
        rep movsb
        popl    %edi
        popl    %esi
        retl

// void* memset(void* dst, int c, size_t n)
        .section .text.memset, "ax", @progbits
        .globl  memset
memset:
        pushl   %edi
        movl    8(%esp), %edi
        movl    12(%esp), %eax
        movl    16(%esp), %ecx
        rep stosb
        movl    8(%esp), %eax
        popl    %edi
        retl

// void* memmove(void* dst, const void* src, size_t n)
        .section .text.memmove, "ax", @progbits
        .globl  memmove
memmove:
        pushl   %esi
        pushl   %edi
        movl    12(%esp), %edi
        movl    16(%esp), %esi
        movl    20(%esp), %ecx
        movl    %edi, %eax
        cmpw    %si, %di
        jbe     1f                      // dst at or below src: forwards is safe
        addw    %cx, %si                // otherwise copy from the end down
        addw    %cx, %di
        decw    %si
        decw    %di
        std
        rep movsb
        cld
        jmp     2f
1:      rep movsb
2:      popl    %edi
        popl    %esi
        retl

// int memcmp(const void* a, const void* b, size_t n)
        .section .text.memcmp, "ax", @progbits
        .globl  memcmp
memcmp:
        pushl   %esi
        pushl   %edi
        movl    12(%esp), %esi
        movl    16(%esp), %edi
        movl    20(%esp), %ecx
        xorl    %eax, %eax
        jcxz    1f                      // no bytes: equal (and REPE would not set the flags)
        repe cmpsb
        je      1f
        movzbl  -1(%si), %eax
        movzbl  -1(%di), %ecx
        subl    %ecx, %eax
1:      popl    %edi
        popl    %esi
        retl

        .section .note.GNU-stack, "", @progbits
