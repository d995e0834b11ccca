# Master boot record of the NTFS boot tests: moves itself to 0:0600, loads
# the first sector of the active partition through the disk extensions to
# 0:7C00 and jumps there with DL as the firmware gave it and SI at the
# partition's entry. It says so on the debug console (port 0xE9).
        .code16
        .text
mbr:
        cli
        xor     %ax, %ax
        mov     %ax, %ss
        mov     $0x7C00, %sp
        mov     %ax, %ds
        mov     %ax, %es
        sti
        cld
        mov     %sp, %si
        mov     $0x600, %di
        mov     $256, %cx
        rep movsw
        ljmp    $0, $(0x600 + moved - mbr)
moved:
        mov     $(0x600 + 0x1BE), %si
        mov     $4, %cx
entry:
        cmpb    $0x80, (%si)
        je      load
        add     $16, %si
        loop    entry
        jmp     stop
load:
        mov     8(%si), %eax
        mov     %eax, (0x600 + packet + 8 - mbr)
        push    %si
        mov     $(0x600 + packet - mbr), %si
        mov     $0x42, %ah
        int     $0x13
        pop     %si
        jc      stop
        mov     $(0x600 + text - mbr), %bx
print:
        mov     (%bx), %al
        test    %al, %al
        jz      jump
        out     %al, $0xE9
        inc     %bx
        jmp     print
jump:
        ljmp    $0, $0x7C00
stop:
        hlt
        jmp     stop
packet:
        .byte   0x10, 0
        .word   1, 0x7C00, 0
        .long   0, 0
text:
        .asciz  "MBR chainloads the active partition\n"
        .org    0x1B8
