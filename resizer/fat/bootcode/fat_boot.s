# Boot sectors of the FAT templates that start a system loader: kind 1
# (IO.SYS beside MSDOS.SYS), 3 (NTLDR; kind 2 is this one with the name
# changed to CMLDR), 4 (BOOTMGR), 5 (PTSDOS.SYS), and kind 0, the generic
# sector that only says it cannot start anything.
# Assembled once per kind (KIND) and type (FAT32 0 or 1). The BPB bytes are
# zeros here: the writer keeps the volume's own BPB.
#
# The FAT32 code of kinds 1, 3 and 4 spans two sectors: sector 0 reads the
# second sector (sector 2 of the volume for kind 1, sector 12 for kinds 3
# and 4) to 0000:7E00, right behind itself, checks its mark and goes on
# there; the blob is then 1024 bytes, the second sector its second half.
#
# The loaders are started as they expect to be, with DL the boot drive and
# the boot sector with its BPB at 0000:7C00 (SS:BP):
# - IO.SYS: its first four sectors at 0070:0000, entry 0070:0200;
# - NTLDR, CMLDR, BOOTMGR: the whole file at 2000:0000, entry 2000:0000;
# - PTSDOS.SYS: its first four sectors at 0070:0000, entry 0070:0000.
#
# Every read is of one sector: through INT 13h function 42h when the
# extensions are there (function 41h), else by CHS through function 02h
# (a cylinder past 1023 is then a disk error, never a wrapped read). A read
# is tried five times with a drive reset between the tries. Hard disks'
# CHS geometry comes from function 08h on FAT32; the FAT12/16 code has no
# room for it and takes the BPB's, as such boot sectors always did.
#
# What the FAT12/16 code has no room for either: the cluster count (FAT12
# is told by the BPB's type "FAT12   ", which the writers set from the
# count; a cluster number is only checked against the marks), the CX bit
# of function 41h (a BIOS that answers it without function 42h gives a
# disk error). The FAT32 code checks clusters against the count.

        .code16
        .text

        .set    BPB_SPC, 0x0D           # sectors per cluster (byte)
        .set    BPB_RESERVED, 0x0E      # reserved sectors (word)
        .set    BPB_FATS, 0x10          # number of FATs (byte)
        .set    BPB_ROOTENTS, 0x11      # root entries (word, FAT12/16)
        .set    BPB_TOTAL16, 0x13       # sectors (word)
        .set    BPB_SPF16, 0x16         # sectors per FAT (word, FAT12/16)
        .set    BPB_SPT, 0x18           # sectors per track (word)
        .set    BPB_HEADS, 0x1A         # heads (word)
        .set    BPB_HIDDEN, 0x1C        # hidden sectors (dword)
        .set    BPB_TOTAL32, 0x20       # sectors (dword)
        .set    BPB_SPF32, 0x24         # sectors per FAT (dword, FAT32)
        .set    BPB_ROOTCLUS, 0x2C      # root cluster (dword, FAT32)
        .set    FAT12_MARK, 0x3A        # "2" of the type "FAT12   " (which
                                        # writers set from the cluster count)

        # Variables below the sector, addressed through BP = 0x7C00, so the
        # BPB stays as the loader expects to find it.
        .set    V_DRIVE, -2             # boot drive (byte)
        .set    V_EXT, -3               # 1 with the disk extensions
        .set    V_FAT, -8               # first sector of the first FAT (FAT32)
        .set    V_DATA, -12             # first sector of cluster 2 (FAT12/16:
                                        # a word, of the volume's own)
        .set    V_COUNT, -16            # clusters of the volume (FAT32)
        .set    V_LEFT, -18             # sectors still to load (FAT32, word)
        .set    STACK, -24

        .set    DIRBUF, 0xFE00          # a folder sector; the entry after
                                        # its last wraps to 0 with a carry
        .set    FATBUF, 0x8000          # FAT sectors (two for FAT12)
        .set    SECOND, 0x7E00          # the FAT32 second sector
        .set    TOP, 0x9000             # no loader sector at or above, so
                                        # the FAT sectors 32 KiB ahead stay
                                        # below the BIOS's data

# Which reads a template has room for: the FAT12/16 IO.SYS code reads by
# CHS only, the one-sector FAT32 PTSDOS.SYS code through the extensions
# only (a disk without them gets the message).
.if KIND == 1 && FAT32 == 0
        .set    USE_LBA, 0
.else
        .set    USE_LBA, 1
.endif
.if KIND == 5 && FAT32
        .set    USE_CHS, 0
.else
        .set    USE_CHS, 1
.endif

        .set    PACKET_LBA, 8

.if (KIND == 1 || KIND == 3 || KIND == 4) && FAT32
        .set    HAS_SECOND, 1
  .if KIND == 1
        .set    SECOND_AT, 2
  .else
        .set    SECOND_AT, 12
  .endif
.else
        .set    HAS_SECOND, 0
.endif

# Finds the entry named at SI among CX root sectors from EAX, DI at it; an
# entry with the directory or volume-label attribute does not match. Not
# found is the end.
.macro FIND16
find_sector:
        mov     $DIRBUF, %bx
        call    read_sector
        mov     %bx, %di
find_entry:
        pusha
        mov     $11, %cx
        repe cmpsb
        popa
        jne     find_next
        testb   $0x18, 11(%di)
        jz      find_done
find_next:
        add     $32, %di
        jnc     find_entry
        inc     %ax
        loop    find_sector
        jmp     not_found
find_done:
.endm

# FAT12/16: lays out the volume, finds the loader in the root folder, loads
# it and starts it. Sector numbers are the volume's own here; the read adds
# the hidden sectors.
.macro MAIN16
main:
        mov     BPB_FATS(%bp), %al
        cbw
        mulw    BPB_SPF16(%bp)
        add     BPB_RESERVED(%bp), %ax  # AX: the root folder's first sector
        mov     BPB_ROOTENTS(%bp), %cx
        shr     $4, %cx                 # CX: its sectors
        mov     %ax, %dx
        add     %cx, %dx
        mov     %dx, V_DATA(%bp)        # cluster 2 after it
        movzwl  %ax, %eax
        mov     $(0x7C00 + names - sector), %si
        FIND16
        mov     26(%di), %ax
.if KIND == 3 || KIND == 4
        push    $0x2000
        mov     $((TOP - 0x2000) / 0x20), %si
.else
        push    $0x0070
        mov     $4, %si
.endif
        pop     %es
load_cluster:
        push    %ax
        call    cluster_sector
load_sector:
        xor     %bx, %bx
        call    read_sector
        mov     %es, %dx
        add     $0x20, %dx
        mov     %dx, %es
        dec     %si
.if KIND == 3 || KIND == 4
        jz      disk_error              # larger than the memory below TOP
.else
        jz      loaded
.endif
        inc     %eax
        loop    load_sector
        pop     %ax
        call    next_cluster
        jnc     load_cluster
        push    %ax
loaded:
        pop     %ax
        mov     V_DRIVE(%bp), %dl
.if KIND == 1
        ljmp    $0x0070, $0x0200
.elseif KIND == 5
        ljmp    $0x0070, $0
.else
        ljmp    $0x2000, $0
.endif



.if KIND != 5
        CLUSTER
.endif

# The cluster after AX in AX (EAX), the carry set at the end of the chain.
# 4 nibbles an entry, 3 on FAT12, whose entry may straddle two sectors, so
# two are read.
#
# The FAT sectors go to ES:8000, 32 KiB ahead of the sector just loaded, in
# room the file's later sectors take over (or above it for IO.SYS).
next_cluster:
        push    %ax
        mov     $4, %cx
        cmpb    $'2', FAT12_MARK(%bp)
        jne     nibbles
        dec     %cx
nibbles:
        mul     %cx
        shr     %dx
        rcr     %ax
        mov     $512, %bx
        div     %bx
        mov     %dx, %di
        add     BPB_RESERVED(%bp), %ax
        movzwl  %ax, %eax
        mov     $FATBUF, %bx
        call    read_sector
        inc     %ax
        mov     $(FATBUF + 0x200), %bx
        call    read_sector
        movzwl  %es:FATBUF(%di), %eax
        pop     %dx
        cmp     $3, %cl
        jne     entry_done
        shr     %dx                     # odd entries in the high 12 bits
        jnc     even
        shr     $4, %ax
even:
        and     $0x0FFF, %ax
        cmp     $0x0FF7, %ax
        jb      entry_done
        or      $0xF000, %ax            # the marks as FAT16 has them
entry_done:
        cmp     $0xFFF8, %ax
        cmc
        ret
.endm

# Lays out the volume, finds the loader in the root folder, loads it and
# starts it; with the routines only it uses.
.macro MAIN32
main:
        movzwl  BPB_RESERVED(%bp), %ecx
        add     BPB_HIDDEN(%bp), %ecx
        mov     %ecx, V_FAT(%bp)
        movzbl  BPB_FATS(%bp), %eax
        mull    BPB_SPF32(%bp)
        add     %ecx, %eax
        mov     BPB_TOTAL32(%bp), %edx
        mov     %eax, V_DATA(%bp)
        # Clusters: the sectors from cluster 2 to the volume's end.
        add     BPB_HIDDEN(%bp), %edx
        sub     %eax, %edx
        jb      disk_error
        xchg    %eax, %edx
        xor     %edx, %edx
        movzbl  BPB_SPC(%bp), %ecx
        div     %ecx
        mov     %eax, V_COUNT(%bp)

.if KIND == 1
        mov     $(0x7C00 + names + 11 - sector), %si
        call    find                    # MSDOS.SYS beside IO.SYS
        jc      not_found
        mov     $(0x7C00 + names - sector), %si
        call    find
        jnc     found
        mov     $(0x7C00 + names + 22 - sector), %si
        call    find
.else
        mov     $(0x7C00 + names - sector), %si
        call    find
.endif
        jc      not_found
found:
        mov     18(%di), %eax           # high cluster word at 20
        mov     26(%di), %ax
.if KIND == 3 || KIND == 4
        push    $0x2000
        movw    $0, V_LEFT(%bp)         # the whole file
.else
        push    $0x0070
        movw    $4, V_LEFT(%bp)
.endif
        pop     %es
load_cluster:
        push    %eax
        call    cluster_sector
load_sector:
        # A file larger than the memory below the BIOS's is not loaded.
        mov     %es, %dx
        cmp     $TOP, %dx
        jae     disk_error
        xor     %bx, %bx
        call    read_sector
        add     $0x20, %dx
        mov     %dx, %es
        decw    V_LEFT(%bp)
        jz      loaded
        inc     %eax
        loop    load_sector
        pop     %eax
        call    next_cluster
        jnc     load_cluster
        push    %eax
loaded:
        pop     %eax
        mov     V_DRIVE(%bp), %dl
.if KIND == 1
        ljmp    $0x0070, $0x0200
.elseif KIND == 5
        ljmp    $0x0070, $0
.else
        ljmp    $0x2000, $0
.endif

# Finds the entry named at SI in the root folder: the carry clear and DI at
# the entry, or the carry set.
find:
        mov     BPB_ROOTCLUS(%bp), %eax
find_cluster:
        push    %eax
        call    cluster_sector
find_sector:
        call    scan
        jnc     find_found
        inc     %eax
        loop    find_sector
        pop     %eax
        call    next_cluster
        jnc     find_cluster
        ret
find_found:
        pop     %eax
        ret

# Reads folder sector EAX and looks for the entry named at SI; an entry with
# the directory or volume-label attribute does not match. The carry clear
# and DI at the entry when found.
scan:
        mov     $DIRBUF, %bx
        call    read_sector
        mov     %bx, %di
scan_entry:
        pusha
        mov     $11, %cx
        repe cmpsb
        popa
        jne     scan_next
        testb   $0x18, 11(%di)          # clears the carry
        jz      scan_done
scan_next:
        add     $32, %di
        jnc     scan_entry
scan_done:
        ret

.if KIND != 5
        CLUSTER
.endif

# The cluster after EAX in EAX; the carry set at the end of the chain.
next_cluster:
        push    %es
        push    %ds
        pop     %es
        mov     %ax, %di
        and     $0x7F, %di
        shl     $2, %di
        shr     $7, %eax
        add     V_FAT(%bp), %eax
        mov     $FATBUF, %bx
        call    read_sector
        mov     FATBUF(%di), %eax
        and     $0x0FFFFFFF, %eax
        cmp     $0x0FFFFFF8, %eax
        cmc
        pop     %es
        ret
.endm

.macro CLUSTER
.if FAT32
# The first sector of cluster EAX into EAX, the sectors per cluster into
# ECX; a cluster outside the volume is a disk error.
cluster_sector:
        sub     $2, %eax
        cmp     V_COUNT(%bp), %eax
        jae     disk_error
        movzbl  BPB_SPC(%bp), %ecx
        mul     %ecx
        add     V_DATA(%bp), %eax
        ret
.else
# The first sector of cluster AX into EAX, the sectors per cluster into CX;
# a cluster number that is a mark or below 2 is a disk error.
cluster_sector:
        sub     $2, %ax
        cmp     $0xFFF5, %ax
        jae     disk_error
        movzbw  BPB_SPC(%bp), %cx
        mul     %cx
        add     V_DATA(%bp), %ax
        adc     $0, %dx
        push    %dx
        push    %ax
        pop     %eax
        ret
.endif
.endm

# Prints what went wrong, waits for a key and boots on.
.macro FAIL
.if KIND == 5
not_found:
disk_error:
        mov     $(0x7C00 + text_missing - sector), %si
        call    print
.else
not_found:
        mov     $(0x7C00 + text_missing - sector), %si
        jmp     report
disk_error:
        mov     $(0x7C00 + text_disk - sector), %si
report:
        call    print
        mov     $(0x7C00 + text_key - sector), %si
        call    print
.endif
        cbw
        int     $0x16
        int     $0x19

print:
        mov     $0x0E, %ah
        mov     $7, %bx
        lodsb
        test    %al, %al
        jz      printed
        int     $0x10
        jmp     print
printed:
        ret
.endm

sector:
.if KIND == 0
        .byte   0xE9, 0xA9, 0x01
        .ascii  "TRIMVEX0"
        # The generic sector: its message in the middle, the code just
        # before the name field.
        .org    0x100
text:
        .asciz  "Non-system disk, press any key..."
        .org    0x1AC
        cli
        xor     %ax, %ax
        mov     %ax, %ss
        mov     $0x7C00, %sp
        mov     %ax, %ds
        sti
        cld
        mov     $(0x7C00 + text - sector), %si
        mov     $7, %bx
        mov     $0x0E, %ah
print0:
        lodsb
        test    %al, %al
        jz      printed0
        int     $0x10
        jmp     print0
printed0:
        cbw
        int     $0x16
        int     $0x19
        .org    0x1DD
        .ascii  "TRIMVEX SYS"
        .org    0x1FE
        .byte   0x55, 0xAA
.else

.if KIND == 5
  .if FAT32
        .byte   0xEB, 0x5E, 0x90
  .else
        .byte   0xEB, 0x42, 0x90
  .endif
.else
  .if FAT32
        .byte   0xEB, 0x58, 0x90
  .else
        .byte   0xEB, 0x3C, 0x90
  .endif
.endif
.if KIND == 4
        .ascii  "MSDOS5.0"
.elseif KIND == 5
        .ascii  "PTSDOS70"
.else
        .ascii  "MSWIN4.1"
.endif

.if KIND == 5
        .org    0x3E + 6 + 0x1C * FAT32
.else
        .org    0x3E + 0x1C * FAT32
.endif
start:
        xor     %ax, %ax
        mov     %ax, %ss                # holds interrupts off for the
        mov     $(0x7C00 + STACK), %sp  # next instruction
        mov     $0x7C00, %bp
        mov     %ax, %ds
        mov     %ax, %es
        cld
        mov     %dl, V_DRIVE(%bp)
.if USE_LBA && USE_CHS
  .if FAT32
        mov     %al, V_EXT(%bp)
  .endif
        mov     $0x41, %ah
        mov     $0x55AA, %bx
        int     $0x13
  .if FAT32
        jc      no_ext
        shr     %cl                     # CX bit 0: packet calls
        jnc     no_ext
        incb    V_EXT(%bp)
no_ext:
        # Hard disks' CHS geometry as the BIOS has it.
        mov     V_DRIVE(%bp), %dl
        test    %dl, %dl
        jns     geometry_done
        mov     $0x08, %ah
        int     $0x13
        push    %ds
        pop     %es
        jc      geometry_done
        and     $0x3F, %cx
        mov     %cx, BPB_SPT(%bp)
        movzbw  %dh, %dx
        inc     %dx
        mov     %dx, BPB_HEADS(%bp)
geometry_done:
  .else
        setnc   V_EXT(%bp)
  .endif
.endif

.if HAS_SECOND
        # The rest of the code is the second sector.
        mov     BPB_HIDDEN(%bp), %eax
        add     $SECOND_AT, %eax
        mov     $SECOND, %bx
        call    read_sector
        cmpw    $(0x3000 + 0x4C + KIND * 0x100), SECOND + 0x1FC
        jne     disk_error
        jmp     main
.elseif FAT32
        MAIN32
.else
        MAIN16
.endif

# Reads one sector, EAX, to ES:BX; keeps every register. Five tries, then
# a disk error.
read_sector:
        pushal
.if FAT32 == 0
        add     BPB_HIDDEN(%bp), %eax
.endif
.if USE_LBA
        pushl   $0                      # the disk address packet
        push    %eax
        push    %es
        push    %bx
        push    $1
        push    $16
.else
        push    %eax
        .set    PACKET_LBA, 0
.endif
        mov     %sp, %si
        mov     $5, %di
read_try:
.if USE_LBA
        mov     $0x4200, %ax
  .if USE_CHS
        cmp     %al, V_EXT(%bp)
        jne     read_call
  .endif
.endif
.if USE_CHS
        # Past 65536 tracks there is no CHS address.
        mov     PACKET_LBA(%si), %ax
        mov     PACKET_LBA + 2(%si), %dx
        cmp     BPB_SPT(%bp), %dx
        jae     read_failed
        divw    BPB_SPT(%bp)
        mov     %dx, %cx
        inc     %cx                     # CL: sector 1..63
        xor     %dx, %dx
        divw    BPB_HEADS(%bp)          # AX cylinder, DL head
        cmp     $1023, %ax
        ja      read_failed
        mov     %dl, %dh
        mov     %al, %ch
        shl     $6, %ah
        or      %ah, %cl
        mov     $0x0201, %ax            # ES:BX is still the buffer
.endif
read_call:
        mov     V_DRIVE(%bp), %dl
        int     $0x13
        jnc     read_ok
        xor     %ah, %ah
        int     $0x13
        dec     %di
        jnz     read_try
read_failed:
        jmp     disk_error
read_ok:
.if USE_LBA
        add     $16, %sp
.else
        pop     %eax
.endif
        popal
        ret

.if KIND != 5
        FAIL
.endif

.if KIND == 1
text_missing:
        .asciz  "Invalid system disk"
text_disk:
        .asciz  "Disk I/O error"
text_key:
        .asciz  "\r\nReplace the disk, and then press any key\r\n"
names:
        .ascii  "IO      SYSMSDOS   SYS"
  .if FAT32
        .ascii  "WINBOOT SYS"
  .endif
.elseif KIND == 3
text_missing:
        .asciz  "NTLDR is missing"
text_disk:
        .asciz  "Disk error"
text_key:
        .asciz  "\r\nPress any key to restart"
names:
        .ascii  "NTLDR      "
.elseif KIND == 4
text_missing:
        .asciz  "BOOTMGR is missing"
text_disk:
        .asciz  "Disk error"
text_key:
        .asciz  "\r\nPress any key to restart"
names:
        .ascii  "BOOTMGR    "
.else
text_missing:
        .asciz  "\r\nNon-system disk, press any key...\r\n"
        .org    0x1B8
names:
        .ascii  "PTSDOS  SYS"
        FAIL
        CLUSTER
.endif
        .org    0x1FE
        .byte   0x55, 0xAA

.if HAS_SECOND
        MAIN32
        .org    0x3FC
        .byte   0x4C, 0x30 + KIND       # what sector 0 checks for
        .byte   0x55, 0xAA
.endif
.endif
