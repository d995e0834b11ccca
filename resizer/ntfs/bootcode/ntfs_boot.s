# Boot area of a new NTFS volume (3362 bytes: the boot sector and six more
# sectors of $Boot). The boot sector loads the other six behind itself to
# 0000:7E00; their code finds "NTLDR" in the root folder's index and loads
# the file to 2000:0000, where it is started with DL = the boot drive and
# the boot sector (with its BPB) left at 0000:7C00.
#
# The BPB bytes (11 up to 0x54) are zeros here; the format writes them. The
# code reads them from memory and never writes into them. Variables live at
# 0000:0600 (below the code), buffers above the code:
#   9000  a file record (up to 4096 bytes)
#   A000  an index block (up to 4096 bytes)
#   B000  the runs of $MFT, C000 the runs of the root's index allocation
#   D000  the runs of $UpCase, E000 one sector of $UpCase
#
# Reads use the disk extensions where the BIOS has them, else CHS; each
# sector is tried five times, with a drive reset in between.

        .code16
        .text

        .set    BASE, 0x7C00
        .set    BPB_SPC, BASE + 0x0D    # sectors per cluster (byte)
        .set    BPB_SPT, BASE + 0x18    # sectors per track (word)
        .set    BPB_HEADS, BASE + 0x1A  # heads (word)
        .set    BPB_HIDDEN, BASE + 0x1C # hidden sectors (dword)
        .set    BPB_MFT, BASE + 0x30    # LCN of $MFT (qword)
        .set    BPB_RECORD, BASE + 0x40 # clusters per file record (signed)

        .set    V_DRIVE, 0x600          # boot drive (byte)
        .set    V_EXT, 0x601            # 1: disk extensions present
        .set    V_DEPTH, 0x602          # index levels still allowed (word)
        .set    V_SPT, 0x604            # sectors per track (dword)
        .set    V_HEADS, 0x608          # heads (dword)
        .set    V_SPC, 0x60C            # sectors per cluster (dword)
        .set    V_PACKET, 0x610         # disk address packet (16 bytes)
        .set    V_LBA, 0x618            #   its sector number (qword)
        .set    V_RECSEC, 0x620         # sectors per file record (word)
        .set    V_IDXSEC, 0x622         # sectors per index block (word)
        .set    V_IDXUNIT, 0x624        # sectors per index VCN (word)
        .set    V_UPCSEC, 0x628         # $UpCase sector in the buffer (dword)

        .set    REC, 0x9000
        .set    INDX, 0xA000
        .set    MFT_RUNS, 0xB000
        .set    IDX_RUNS, 0xC000
        .set    UPC_RUNS, 0xD000
        .set    UPC_BUF, 0xE000
        .set    LOAD_SEG, 0x2000
        .set    LOAD_MAX, 0x70000       # the file must end below 9000:0000
        .set    AREA_SECTORS, 7         # 3362 bytes

sector:
        .byte   0xEB, 0x52, 0x90        # jmp start; nop
        .ascii  "NTFS    "

        .org    0x54
start:
        cli
        xor     %ax, %ax
        mov     %ax, %ss
        mov     $BASE, %sp
        mov     %ax, %ds
        mov     %ax, %es
        sti
        cld
        mov     %dl, V_DRIVE
        # The geometry of the BPB unless the BIOS tells its own.
        movzwl  BPB_SPT, %eax
        mov     %eax, V_SPT
        movzwl  BPB_HEADS, %eax
        mov     %eax, V_HEADS
        movb    $0, V_EXT
        mov     $0x41, %ah
        mov     $0x55AA, %bx
        int     $0x13
        jc      no_ext
        cmp     $0xAA55, %bx
        jne     no_ext
        test    $1, %cl                 # packet calls supported
        jz      no_ext
        incb    V_EXT
no_ext:
        mov     $0x08, %ah
        mov     V_DRIVE, %dl
        xor     %di, %di
        int     $0x13
        jc      geometry_done
        and     $0x3F, %cx
        jz      geometry_done
        movzwl  %cx, %ecx
        mov     %ecx, V_SPT
        movzbl  %dh, %edx
        inc     %edx
        mov     %edx, V_HEADS
geometry_done:
        xor     %ax, %ax
        mov     %ax, %es
        # The rest of the boot area, behind this sector.
        mov     $((BASE + 0x200) >> 4), %bx
        mov     $1, %eax
        xor     %edx, %edx
load_area:
        mov     %bx, %es
        call    read_sector
        add     $0x20, %bx
        inc     %eax
        cmp     $AREA_SECTORS, %eax
        jb      load_area
        xor     %ax, %ax
        mov     %ax, %es
        cmpl    $0x4C53544E, BASE + 0x200       # "NTSL": ours, whole
        jne     disk_error
        jmp     main

# Reads the volume's sector EDX:EAX into ES:0000. All registers are kept.
read_sector:
        pushal
        add     BPB_HIDDEN, %eax
        adc     $0, %edx
        mov     %eax, V_LBA
        mov     %edx, V_LBA + 4
        mov     $5, %di
retry:
        cmpb    $0, V_EXT
        je      chs
        movw    $0x0010, V_PACKET
        movw    $1, V_PACKET + 2
        movw    $0, V_PACKET + 4
        mov     %es, V_PACKET + 6
        mov     $V_PACKET, %si
        mov     $0x42, %ah
        mov     V_DRIVE, %dl
        int     $0x13
        jnc     read_done
        jmp     read_failed
chs:
        cmpl    $0, V_LBA + 4
        jne     disk_error
        mov     V_SPT, %ecx
        jecxz   disk_error_near
        mov     V_LBA, %eax
        xor     %edx, %edx
        div     %ecx                    # EAX track, EDX sector - 1
        mov     %dl, %cl
        inc     %cl
        mov     V_HEADS, %ebx
        test    %ebx, %ebx
        jz      disk_error
        xor     %edx, %edx
        div     %ebx                    # EAX cylinder, EDX head
        cmp     $1023, %eax
        ja      disk_error
        mov     %dl, %dh
        mov     %al, %ch
        shl     $6, %ah
        or      %ah, %cl
        mov     V_DRIVE, %dl
        xor     %bx, %bx
        mov     $0x0201, %ax
        int     $0x13
        jnc     read_done
read_failed:
        xor     %ax, %ax
        mov     V_DRIVE, %dl
        int     $0x13
        dec     %di
        jnz     retry
disk_error_near:
        jmp     disk_error
read_done:
        popal
        ret

disk_error:
        mov     $(BASE + msg_disk - sector), %si
# Shows the message at SI and the restart line, then halts.
fail:
        push    %si
        mov     $(BASE + msg_crlf - sector), %si
        call    print
        pop     %si
        call    print
        mov     $(BASE + msg_restart - sector), %si
        call    print
halt:
        hlt
        jmp     halt

print:
        lodsb
        test    %al, %al
        jz      print_done
        mov     $0x0E, %ah
        mov     $7, %bx
        int     $0x10
        jmp     print
print_done:
        ret

msg_disk:
        .asciz  "A disk read error occurred"
msg_restart:
        .ascii  "\r\nPress Ctrl+Alt+Del to restart"
msg_crlf:
        .asciz  "\r\n"

        .org    0x1FE
        .byte   0x55, 0xAA

# ---- Sectors 1 to 6 of the boot area, at 0000:7E00 ----
        .ascii  "NTSL"
main:
        movzbl  BPB_SPC, %eax
        test    %eax, %eax
        jz      disk_error
        lea     -1(%eax), %ecx
        test    %eax, %ecx
        jnz     disk_error              # not a power of two
        mov     %eax, V_SPC
        movsbl  BPB_RECORD, %eax
        call    size_sectors
        mov     %ax, V_RECSEC

        # Record 0 ($MFT) at the BPB's cluster; its unnamed $DATA maps every
        # other record.
        cmpl    $0, BPB_MFT + 4
        jne     disk_error
        mov     BPB_MFT, %eax
        mull    V_SPC
        mov     $REC >> 4, %bx
        mov     V_RECSEC, %cx
read_mft:
        mov     %bx, %es
        call    read_sector
        add     $0x20, %bx
        add     $1, %eax
        adc     $0, %edx
        loop    read_mft
        xor     %ax, %ax
        mov     %ax, %es
        call    file_fixup
        mov     $MFT_RUNS, %di
        call    data_runs
        jc      disk_error

        # $UpCase (record 10): its runs, for names with units past ASCII.
        movl    $0xFFFFFFFF, V_UPCSEC
        movb    $0, UPC_RUNS
        mov     $10, %eax
        call    read_record
        jc      no_upcase
        mov     $UPC_RUNS, %di
        call    data_runs
no_upcase:

        # The root folder (record 5): its index root, and the runs of its
        # index allocation where it has one.
        mov     $5, %eax
        call    read_record
        jc      disk_error
        testb   $2, REC + 0x16
        jz      disk_error
        movb    $0, IDX_RUNS
        mov     $0xA0, %eax
        mov     $4, %bl
        call    find_attr
        jc      no_allocation
        cmpb    $0, 8(%si)
        je      disk_error
        mov     $IDX_RUNS, %di
        call    copy_runs
no_allocation:
        mov     $0x90, %eax
        mov     $4, %bl
        call    find_attr
        jc      disk_error
        cmpb    $0, 8(%si)
        jne     disk_error
        add     0x14(%si), %si          # the value
        mov     8(%si), %eax            # index block bytes
        test    $0x1FF, %eax
        jnz     disk_error
        shr     $9, %eax
        call    size_check
        mov     %ax, V_IDXSEC
        # Sub-node numbers count clusters, or 512-byte units where a
        # block is smaller than a cluster.
        movw    $1, V_IDXUNIT
        cmp     V_SPC, %eax
        jb      small_blocks
        mov     V_SPC, %eax
        mov     %ax, V_IDXUNIT
small_blocks:
        movw    $16, V_DEPTH
        lea     0x10(%si), %bx          # node header
        mov     V_RECSEC, %dx
        shl     $9, %dx
        add     $REC, %dx

# Walks the node whose header is at BX (DX = the end of its buffer): the
# entries are in collation order, so the name is found, or the sub-node
# before the first greater name is taken, or the name is not there.
node:
        cmpw    $0, 2(%bx)
        jne     disk_error
        cmpw    $0, 6(%bx)
        jne     disk_error
        mov     (%bx), %di
        add     %bx, %di
        jc      disk_error
        mov     4(%bx), %cx
        add     %bx, %cx
        jc      disk_error
        cmp     %dx, %cx
        ja      disk_error
entry:
        mov     %di, %ax
        add     $0x10, %ax
        jc      disk_error
        cmp     %cx, %ax
        ja      disk_error
        mov     8(%di), %ax
        cmp     $0x10, %ax
        jb      disk_error
        add     %di, %ax
        jc      disk_error
        cmp     %cx, %ax
        ja      disk_error
        testb   $2, 0x0C(%di)
        jnz     descend                 # the end entry
        call    compare
        je      found
        jb      descend
        mov     %ax, %di
        jmp     entry
descend:
        testb   $1, 0x0C(%di)
        jz      missing
        cmpw    $0x18, 8(%di)
        jb      disk_error
        mov     8(%di), %si
        add     %di, %si
        cmpl    $0, -4(%si)
        jne     disk_error
        mov     -8(%si), %eax           # the sub-node's VCN
        decw    V_DEPTH
        jz      disk_error
        movzwl  V_IDXUNIT, %ecx
        mul     %ecx
        test    %edx, %edx
        jnz     disk_error
        mov     $IDX_RUNS, %si
        mov     $INDX >> 4, %bx
        mov     V_IDXSEC, %cx
        call    read_stream
        mov     $INDX, %di
        mov     $0x58444E49, %eax       # "INDX"
        mov     V_IDXSEC, %cx
        call    fixup
        mov     $(INDX + 0x18), %bx
        mov     V_IDXSEC, %dx
        shl     $9, %dx
        add     $INDX, %dx
        jmp     node

found:
        cmpw    $0, 4(%di)
        jne     disk_error
        mov     (%di), %eax             # its file record
        call    read_record
        jc      missing
        testb   $2, REC + 0x16
        jnz     missing                 # a folder of that name
        mov     $REC, %di
        mov     $0x80, %eax
        xor     %bl, %bl
        call    find_attr
        jc      missing
        testw   $0x00FF, 0x0C(%si)
        jnz     compressed
        testw   $0x4000, 0x0C(%si)      # encrypted: its bytes are no code
        jnz     missing
        cmpb    $0, 8(%si)
        jne     nonresident
        # Resident: copied from the record.
        cmpw    $0, 0x12(%si)
        jne     disk_error
        mov     0x10(%si), %cx
        jcxz    missing
        mov     0x14(%si), %ax
        add     %ax, %si
        mov     %si, %ax
        add     %cx, %ax
        jc      disk_error
        cmp     %dx, %ax                # find_attr left the record's end
        ja      disk_error
        mov     $LOAD_SEG, %ax
        mov     %ax, %es
        xor     %di, %di
        rep movsb
        jmp     start_loader
nonresident:
        # (A sparse file has a compression unit too: the flags above tell
        # a compressed one.)
        cmpl    $0, 0x10(%si)
        jne     missing                 # the first part in another record
        cmpl    $0, 0x14(%si)
        jne     missing
        cmpl    $0, 0x34(%si)
        jne     missing
        mov     0x30(%si), %eax
        cmpl    $0, 0x3C(%si)           # bytes past the initialized size
        jne     missing                 # would be read as zeros: refused
        cmp     0x38(%si), %eax
        jne     missing
        test    %eax, %eax
        jz      missing
        cmp     $LOAD_MAX, %eax
        ja      missing
        add     $511, %eax
        shr     $9, %eax
        mov     %ax, %cx
        add     0x20(%si), %si
        mov     $LOAD_SEG, %bx
        xor     %eax, %eax
        call    read_stream
start_loader:
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     V_DRIVE, %dl
        ljmp    $LOAD_SEG, $0

missing:
        mov     $(BASE + msg_missing - sector), %si
        jmp     fail
compressed:
        mov     $(BASE + msg_compressed - sector), %si
        jmp     fail
# A hole in the file: it cannot be loaded as a whole, so there is no NTLDR
# to start.
sparse:
        jmp     missing

# EAX: a size field of the BPB (clusters, or -log2 of the bytes) to sectors
# in EAX, 1 to 8.
size_sectors:
        test    %eax, %eax
        jle     size_log
        mull    V_SPC
        jmp     size_check
size_log:
        neg     %eax
        cmp     $9, %eax
        jb      disk_error
        cmp     $12, %eax
        ja      disk_error
        mov     %al, %cl
        mov     $1, %eax
        shl     %cl, %eax
        shr     $9, %eax
size_check:
        test    %eax, %eax
        jz      disk_error
        cmp     $8, %eax
        ja      disk_error
        ret

# Reads file record EAX into REC through the runs of $MFT and applies its
# fix-ups; CF set when the record is not in use.
read_record:
        movzwl  V_RECSEC, %ecx
        mul     %ecx
        test    %edx, %edx
        jnz     disk_error
        mov     $MFT_RUNS, %si
        mov     $REC >> 4, %bx
        mov     V_RECSEC, %cx
        call    read_stream
file_fixup:
        mov     $REC, %di
        mov     $0x454C4946, %eax       # "FILE"
        mov     V_RECSEC, %cx
        call    fixup
        testb   $1, REC + 0x16
        jnz     record_used
        stc
        ret
record_used:
        clc
        ret

# The block at DI of CX sectors must start with the magic EAX; the last
# word of every sector must hold the update sequence number, and gets back
# the word saved in the update sequence array.
fixup:
        cmp     %eax, (%di)
        jne     disk_error
        mov     4(%di), %bx
        mov     6(%di), %ax
        dec     %ax
        cmp     %cx, %ax
        jne     disk_error
        inc     %ax
        shl     %ax
        add     %bx, %ax
        cmp     $510, %ax
        ja      disk_error
        add     %di, %bx
        mov     (%bx), %ax
        lea     510(%di), %si
fixup_next:
        add     $2, %bx
        cmp     %ax, (%si)
        jne     disk_error
        mov     (%bx), %dx
        mov     %dx, (%si)
        add     $512, %si
        loop    fixup_next
        ret

# The attribute of type EAX whose name has BL units in the record at REC:
# SI, CF clear; CF set when there is none. DX is left at the record's end.
find_attr:
        mov     $REC, %di
        mov     0x14(%di), %si
        add     %di, %si
        mov     V_RECSEC, %dx
        shl     $9, %dx
        add     %di, %dx
attr_next:
        lea     8(%si), %cx
        cmp     %dx, %cx
        ja      disk_error
        cmpl    $0xFFFFFFFF, (%si)
        je      attr_none
        cmpw    $0, 6(%si)
        jne     disk_error
        mov     4(%si), %cx
        cmp     $0x18, %cx
        jb      disk_error
        mov     %si, %bp
        add     %cx, %bp
        jc      disk_error
        cmp     %dx, %bp
        ja      disk_error
        cmp     %eax, (%si)
        jne     attr_skip
        cmp     %bl, 9(%si)
        je      attr_found
attr_skip:
        mov     %bp, %si
        jmp     attr_next
attr_found:
        clc
        ret
attr_none:
        stc
        ret

# The unnamed $DATA of the record at REC, non-resident: its runs to DI.
# CF set when the record has none.
data_runs:
        push    %di
        mov     $0x80, %eax
        xor     %bl, %bl
        call    find_attr
        pop     %di
        jc      data_runs_none
        cmpb    $0, 8(%si)
        je      disk_error
# The runs of the non-resident attribute at SI (which must start at VCN 0)
# to DI, ended by a zero byte.
copy_runs:
        cmpl    $0, 0x10(%si)
        jne     disk_error
        cmpl    $0, 0x14(%si)
        jne     disk_error
        mov     4(%si), %cx
        mov     0x20(%si), %ax
        cmp     %cx, %ax
        jae     disk_error
        sub     %ax, %cx
        add     %ax, %si
        rep movsb
        movb    $0, (%di)
        clc
data_runs_none:
        ret

# Reads CX sectors of a stream from its sector EAX on, through the runs at
# SI, to BX:0000 and on (BX steps by 0x20 a sector). ES is 0 after it.
read_stream:
        jcxz    stream_done
stream_next:
        pushal
        push    %bx                     # map_sector takes EBX
        call    map_sector
        pop     %es
        call    read_sector
        popal
        inc     %eax
        add     $0x20, %bx
        loop    stream_next
stream_done:
        push    $0
        pop     %es
        ret

# The volume's sector in EDX:EAX of the stream's sector EAX, through the
# runs at SI. A sector past the runs is a damaged volume; one in a sparse
# run cannot be loaded.
map_sector:
        xor     %edx, %edx
        divl    V_SPC
        pushl   %edx                    # the sector within the cluster
        mov     %eax, %ebp              # the VCN wanted
        xor     %edi, %edi              # the VCN of the run
        xor     %ebx, %ebx              # the LCN of the run
run_next:
        lodsb
        mov     %al, %dl
        and     $0x0F, %dl              # bytes of the length
        jz      disk_error              # the end of the runs
        cmp     $4, %dl
        ja      disk_error
        shr     $4, %al                 # bytes of the LCN offset
        cmp     $4, %al
        ja      disk_error
        mov     %al, %dh
        movzbw  %dl, %cx
        xor     %eax, %eax
        call    get_le
        test    %eax, %eax
        jz      disk_error
        pushl   %eax                    # the run's length
        movzbw  %dh, %cx
        jcxz    run_located             # sparse: no offset
        xor     %eax, %eax
        push    %si
        add     %cx, %si
        testb   $0x80, -1(%si)
        pop     %si
        jz      run_positive
        dec     %eax                    # sign-extended
run_positive:
        call    get_le
        add     %eax, %ebx
run_located:
        popl    %ecx
        mov     %ebp, %eax
        sub     %edi, %eax
        cmp     %ecx, %eax
        jb      run_hit
        add     %ecx, %edi
        jmp     run_next
run_hit:
        test    %dh, %dh
        jz      sparse
        add     %ebx, %eax
        mull    V_SPC
        popl    %ecx
        add     %ecx, %eax
        adc     $0, %edx
        ret

# CX (0 to 4) little-endian bytes at SI shifted into EAX; SI moves past.
get_le:
        add     %cx, %si
        push    %si
        jcxz    get_le_done
get_le_next:
        dec     %si
        shl     $8, %eax
        mov     (%si), %al
        loop    get_le_next
get_le_done:
        pop     %si
        ret

# Compares "NTLDR" with the name of the index entry at DI by the volume's
# upper-case table: flags as "cmp" of "NTLDR" against the name (je equal,
# jb "NTLDR" before it). All registers are kept.
compare:
        pushal
        movzbw  0x50(%di), %cx          # the name's units
        mov     %cx, %ax
        shl     %ax
        add     $0x52, %ax
        cmp     8(%di), %ax
        ja      disk_error
        lea     0x52(%di), %si
        mov     $(BASE + ntldr - sector), %bx
        mov     $5, %dx
compare_next:
        test    %dx, %dx
        jz      compare_end
        jcxz    compare_end
        lodsw
        call    upcase
        movzbw  (%bx), %bp
        cmp     %ax, %bp
        jne     compare_done
        inc     %bx
        dec     %dx
        dec     %cx
        jmp     compare_next
compare_end:
        cmp     %cx, %dx                # the shorter name first
compare_done:
        popal
        ret

# AX to its upper case: ASCII directly, other units through the volume's
# $UpCase (a unit without it stays as it is).
upcase:
        cmp     $0x80, %ax
        jae     upcase_table
        cmp     $'a', %ax
        jb      upcase_done
        cmp     $'z', %ax
        ja      upcase_done
        sub     $0x20, %ax
upcase_done:
        ret
upcase_table:
        cmpb    $0, UPC_RUNS
        je      upcase_done
        pushal
        movzbl  %ah, %eax               # the table's sector of the unit
        cmp     V_UPCSEC, %eax
        je      upcase_loaded
        mov     %eax, V_UPCSEC
        mov     $UPC_RUNS, %si
        mov     $UPC_BUF >> 4, %bx
        mov     $1, %cx
        call    read_stream
upcase_loaded:
        popal
        push    %bx
        movzbw  %al, %bx
        shl     %bx
        mov     UPC_BUF(%bx), %ax
        pop     %bx
        ret

ntldr:
        .ascii  "NTLDR"
msg_missing:
        .asciz  "NTLDR is missing"
msg_compressed:
        .asciz  "NTLDR is compressed"

        .org    3362
