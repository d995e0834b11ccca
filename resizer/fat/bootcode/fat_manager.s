# Boot sectors of the boot-manager loader kinds 6 and 7: a FAT12/16 or
# FAT32 volume boot sector whose code loads the first sector of the root
# folder's file named at 0x1B8 (kind 6) or 0x1DD (kind 7) to 0000:7E00 and
# jumps into it, once it carries the loader's entry bytes (E8 5F at 9 for
# FAT12/16, 68 06 at 0x68 for FAT32). Kind 7 is the recovery zone's own boot
# sector byte for byte, so a zone's boot sector is recognised as kind 7 and
# comes back the same after a resize; kind 6 differs only in where the name
# and the message lie.
# Assembled per kind (KIND 6 or 7) and type (FAT32 0 or 1). The BPB bytes
# (11 up to the packet) are zeros here: the writer keeps the volume's own.
#
# The sector runs at 0000:7C00; the code addresses it through BP = 0x7C00 and
# writes its variables into the in-memory copy of the BPB's label area.

        .code16
        .text
        .set    FAT32_CODE, FAT32

        .set    BPB_SPC, 0x0D           # sectors per cluster (byte)
        .set    BPB_RESERVED, 0x0E      # reserved sectors (word)
        .set    BPB_FATS, 0x10          # number of FATs (byte)
        .set    BPB_ROOTENTS, 0x11      # root entries (word, FAT12/16)
        .set    BPB_SPF16, 0x16         # sectors per FAT (word, FAT12/16)
        .set    BPB_SPT, 0x18           # sectors per track (word)
        .set    BPB_HEADS, 0x1A         # heads (word)
        .set    BPB_HIDDEN, 0x1C        # hidden sectors (dword)
        .set    BPB_SPF32, 0x24         # sectors per FAT (dword, FAT32)
        .set    BPB_ROOTCLUS, 0x2C      # root cluster (dword, FAT32)

.if FAT32_CODE
        .set    PACKET, 0x5A
        .set    V_DRIVE, 0x40           # drive number field of the BPB
        .set    V_LIMIT, 0x43           # last cylinder read by CHS (dword)
        .set    V_DATA, 0x47            # first sector of cluster 2 (dword)
.else
        .set    PACKET, 0x3E
        .set    V_DRIVE, 0x24
        .set    V_LIMIT, 0x27
        .set    V_DATA, 0x2B
.endif
.if KIND == 7
        .set    NAME, 0x1DD
        .set    MESSAGE, 0x1B9
.else
        .set    NAME, 0x1B8
        .set    MESSAGE, 0x1C3
.endif
        .set    BUFFER, 0x7E00
        .set    FATSEG, 0x1FE0          # segment of the FAT buffer (1FE0:7E00)

sector:
        jmp     start
        nop
        .ascii  "TRIMVEX0"

        .org    PACKET
        # Disk address packet: size 16, reserved, one sector, buffer offset
        # 0x7E00; the buffer segment and the low 32 bits of the sector are
        # written before every read over the first code bytes below, the
        # high 32 bits are the zero immediate of the "mov $0, %ebx".
        .byte   0x10, 0, 1, 0
        .word   BUFFER
start:
        cli
        cld
        xor     %ax, %ax
        .byte   0x66, 0xBB              # mov $0, %ebx: its immediate is the
        .long   0                       # packet's high sector dword
        mov     %ax, %ss
        mov     $0x7C00, %sp
        mov     %ax, %ds
        mov     %ax, %es
        mov     %sp, %bp
.if FAT32_CODE == 0
        # Copy the diskette parameter table to 0:7C00 (over the jump and the
        # OEM name), with a head-settle time of 15 and this volume's sectors
        # per track, and point vector 0x1E at the copy. The old vector stays
        # on the stack at 0:7BFC for the way out.
        mov     $0x78, %bx
        lds     (%bx), %si
        push    %ds
        push    %si
        mov     %bp, %di
        mov     $11, %cx
        rep movsb
        mov     %ax, %ds
        movb    $0x0F, 9(%bp)
        mov     BPB_SPT(%bp), %cl
        mov     %cl, 4(%bp)
        mov     %bp, (%bx)
        mov     %ax, 2(%bx)
        xor     %bx, %bx                # EBX 0 again for the limit below
.endif
        sti
        mov     %dl, V_DRIVE(%bp)
        # Cylinders up to 0xFFFF are read by CHS; with the extensions only
        # up to 1023.
        dec     %bx
        mov     %ebx, V_LIMIT(%bp)
        int     $0x13                   # AH = 0: reset the boot drive
        test    %dl, %dl
        jns     geometry_done
        mov     $0x41, %ah
        mov     $0x55AA, %bx
        int     $0x13
        jc      no_ext
.if KIND == 7 || FAT32_CODE == 0        # (no room in the FAT32 kind 6)
        cmp     $0xAA55, %bx
        jne     no_ext
.endif
        shr     %cl                     # CX bit 0: packet calls
        jnc     no_ext
        movw    $1023, V_LIMIT(%bp)
no_ext:
        mov     $0x08, %ah              # (function 41h keeps DL)
        int     $0x13
        jc      geometry_done
        and     $0x3F, %cx
        mov     %cx, BPB_SPT(%bp)
        movzbw  %dh, %dx
        inc     %dx
        mov     %dx, BPB_HEADS(%bp)
geometry_done:

.if FAT32_CODE
        # FATs after the hidden and reserved sectors (kept in the hidden
        # sectors field), cluster 2 after them.
        movzwl  BPB_RESERVED(%bp), %eax
        add     %eax, BPB_HIDDEN(%bp)
        movzbl  BPB_FATS(%bp), %eax
        mull    BPB_SPF32(%bp)
        add     BPB_HIDDEN(%bp), %eax
        mov     %eax, V_DATA(%bp)
        mov     BPB_ROOTCLUS(%bp), %eax
root_cluster:
        push    %eax
        call    cluster_sector
root_sector:
        call    scan_sector
        inc     %eax
        loop    root_sector
        pop     %eax
        # Next cluster of the root chain from the first FAT, 128 entries a
        # sector.
        push    %es
        push    $FATSEG
        pop     %es
        mov     %ax, %bx
        and     $0x7F, %bx
        shr     $7, %eax
        add     BPB_HIDDEN(%bp), %eax
        call    read_sector
        shl     $2, %bx
        mov     %es:BUFFER(%bx), %eax
        and     $0x0FFFFFFF, %eax
        pop     %es
        jmp     root_cluster
.else
        # Root folder after the hidden sectors, the reserved sectors and the
        # FATs; cluster 2 after the root folder.
        movzbl  BPB_FATS(%bp), %eax
        movzwl  BPB_SPF16(%bp), %ecx
        mul     %ecx
        mov     BPB_RESERVED(%bp), %cx
        add     %ecx, %eax
        add     BPB_HIDDEN(%bp), %eax
        mov     BPB_ROOTENTS(%bp), %cx
        shr     $4, %cx
        jz      fail
        movzwl  %cx, %edx
        add     %eax, %edx
        mov     %edx, V_DATA(%bp)
root_sector:
        call    scan_sector
        inc     %eax
        loop    root_sector
        jmp     fail
.endif

# Reads sector EAX and compares its 16 entries with the name at 0x1DD; an
# entry with the directory or volume-label attribute does not match. Returns
# when nothing matched, else loads the file's first sector and jumps into it.
scan_sector:
        call    read_sector
        mov     $BUFFER, %di
next_entry:
        pusha
        mov     $(0x7C00 + NAME), %si
        mov     $11, %cx
        repe cmpsb
        popa
        jne     no_match
        testb   $0x18, 11(%di)
        jz      found
no_match:
        add     $32, %di                # 0x8000, the end of the sector, is
        jns     next_entry              # the first offset with bit 15 set
        ret

found:
.if FAT32_CODE
        mov     18(%di), %eax           # high cluster word at 20
.endif
        mov     26(%di), %ax
        call    cluster_sector
        call    read_sector
        mov     V_DRIVE(%bp), %dl
.if FAT32_CODE
        cmpw    $0x0668, BUFFER + 0x68
        jne     fail
        ljmp    $0, $(BUFFER + 0x68)
.else
        cmpw    $0x5FE8, BUFFER + 0x09
        jne     fail
        ljmp    $0, $(BUFFER + 0x09)
.endif

# The first sector of cluster EAX (FAT12/16: AX) into EAX, the sectors per
# cluster into ECX; a cluster past the last one a FAT can hold fails.
cluster_sector:
.if FAT32_CODE
        sub     $2, %eax
        cmp     $0x0FFFFFED, %eax
.else
        movzwl  %ax, %eax
        sub     $2, %eax
        cmp     $0xFFED, %eax
.endif
        ja      fail
        movzbl  BPB_SPC(%bp), %ecx
        mul     %ecx
        add     V_DATA(%bp), %eax
        ret

# Reads one sector, EAX, to ES:7E00: by CHS through function 02h, or through
# function 42h when the cylinder does not fit 16 bits or, with the
# extensions present, exceeds 1023. Five tries with a reset between them.
read_sector:
        pushal
        mov     %eax, 0x7C00 + PACKET + 8
        mov     %es, 0x7C00 + PACKET + 6
        mov     $5, %di
read_try:
        mov     0x7C00 + PACKET + 8, %eax
        xor     %edx, %edx
        movzwl  BPB_SPT(%bp), %ecx
        div     %ecx
        mov     %dx, %cx
        inc     %cx                     # CL: sector 1..63
        cdq                             # track < 2^31
        movzwl  BPB_HEADS(%bp), %ebx
        div     %ebx                    # EAX cylinder, DL head
        mov     %dl, %dh
        mov     V_DRIVE(%bp), %dl
        cmp     V_LIMIT(%bp), %eax
        ja      read_lba
        mov     %al, %ch
        mov     %ah, %bl
        shl     $6, %bl
        or      %bl, %cl
        shl     $4, %ah
        and     $0xC0, %ah
        or      %ah, %dh
        mov     $BUFFER, %bx
        mov     $0x0201, %ax
        .byte   0x3D                    # cmp $imm16, %ax: skips the next move
read_lba:
        mov     $0x42, %ah
        mov     $(0x7C00 + PACKET), %si
        int     $0x13
        jnc     read_ok
        xor     %ah, %ah
        int     $0x13
        dec     %di
        jnz     read_try
        jmp     fail
read_ok:
        popal
        ret

.if FAT32_CODE == 0 || KIND == 7
fail:
  .if FAT32_CODE == 0
        # Give vector 0x1E its old value back.
        mov     0x7BFC, %eax
        mov     %eax, 0x78
  .endif
        jmp     message
.endif

.if KIND == 7
        .org    MESSAGE
        .byte   0x0D
        .ascii  "Non-system disk, press any key..."
        .byte   0x07, 0
        .org    NAME
        .ascii  "TRIMVEX SYS"
.else
        .org    NAME
        .ascii  "TRIMVEX SYS"
        .byte   0x0D                    # no room for the bell here
        .ascii  "Non-system disk, press any key..."
        .byte   0
.endif

        # Prints the message, waits for a key and asks the BIOS to boot on.
.if FAT32_CODE && KIND == 6
fail:                                   # no room for a jump to here
.endif
message:
        mov     $(0x7C00 + MESSAGE), %si
        mov     $0x0E, %ah
        mov     $7, %bx
print:
        lodsb
        test    %al, %al
        jz      printed
        int     $0x10
        jmp     print
printed:
        cbw
        int     $0x16
        int     $0x19

        .org    0x1FE
        .byte   0x55, 0xAA
