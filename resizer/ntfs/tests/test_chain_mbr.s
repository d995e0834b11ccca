# Master boot record of the NTFS boot tests: moves itself to 0:0600, loads
# the first sector of the active partition through the disk extensions to
# 0:7C00 and jumps there with DL as the firmware gave it and SI at the
# partition's entry. It says so on the debug console (port 0xE9).
# Assembled with NOEXT=1 it first hides the disk extensions from what it
# starts: a hook of INT 13h, in a kilobyte taken from the top of base
# memory, fails functions 41h and 42h, so that the boot sector reads by CHS.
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
.if NOEXT
        decw    0x413
        mov     0x413, %ax
        shl     $6, %ax
        mov     %ax, %es
        push    %si
        mov     $(0x600 + hook - mbr), %si
        xor     %di, %di
        mov     $(hook_end - hook), %cx
        rep movsb
        pop     %si
        mov     0x4C, %eax
        mov     %eax, %es:(old - hook)
        cli
        movw    $0, 0x4C
        mov     %es, 0x4E
        sti
        xor     %ax, %ax
        mov     %ax, %es
.endif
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
.if NOEXT
        .asciz  "MBR chainloads the active partition without disk extensions\n"
# The hook, run from its own segment.
hook:
        cmp     $0x41, %ah
        je      refuse
        cmp     $0x42, %ah
        je      refuse
        .byte   0x2E, 0xFF, 0x2E        # jmp far %cs:[old]
        .word   old - hook
refuse:
        mov     $0x01, %ah
        stc
        sti
        lret    $2                      # the caller's flags dropped: CF stays
old:
        .long   0
hook_end:
.else
        .asciz  "MBR chainloads the active partition\n"
.endif
        .org    0x1B8
