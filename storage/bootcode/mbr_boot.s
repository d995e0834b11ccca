# Master boot record code of the disks this system partitions: bytes 0-425
# of sector 0 (the extension record follows at 426-439, the disk signature
# at 440, the partition table at 446 and 55 AA at 510; none of them is part
# of this code).
#
# What it does, in order:
# 1. Moves itself from 0000:7C00 to 0000:0600, so that the boot sector it
#    loads can take 0000:7C00.
# 2. When the extension record at 426 is valid (length word 14 at 438, the
#    14 bytes 426-439 adding up to 0), holds a reference (top bit of the
#    drive byte at 434) and its letter byte (435) is 'A', it waits about
#    1.5 s (27 ticks of the BIOS count at 0040:006C) for F11. There is no
#    prompt: the zone's own menu speaks once it runs. F11 loads the sector
#    whose 32-bit LBA is at 426 from the BIOS drive at 434 to 0000:7C00 and
#    jumps there with DL = that drive. Any other key ends the wait at once
#    and is left for the system that starts.
#    The letter byte names what the reference is for: 'A' = the boot-time
#    recovery, started by F11. Any other letter is a reference this code
#    does not follow (kept for whoever wrote it); the active partition then
#    boots without a wait. Byte 436 is 0 and is not read.
# 3. Otherwise it boots the one active primary entry (boot flag 0x80): its
#    first sector goes to 0000:7C00 and it is jumped to with DL = the boot
#    drive and DS:SI at the entry in the moved copy of the table.
# Every loaded sector must end in 55 AA. A read uses INT 13h extensions
# (AH=42h) where AH=41h reports them, else CHS (AH=02h) with the geometry of
# AH=08h; it is tried five times with a disk reset between tries. A sector
# past cylinder 1023 without extensions is a read error, never a CHS
# address that wraps onto another sector.
#
# Labels are offsets into the sector; addresses are formed as
# ORG + label - mbr so that the assembler resolves them without a link.

        .code16
        .text
        .set    ORG, 0x600              # where the code runs after the move
        .set    LOAD, 0x7C00            # where the firmware put it, and where
                                        # the next boot sector goes
        .set    RECORD, ORG + 426       # the extension record
        .set    TABLE, ORG + 446        # the partition table
        .set    TICKS, 0x46C            # BIOS tick count, 0040:006C
        .set    WAIT, 27                # ticks (18.2 a second)
        .set    F11, 0x85               # scan code of F11 (enhanced keyboard)

mbr:
        cli
        xor     %ax, %ax
        mov     %ax, %ss
        mov     $LOAD, %sp
        mov     %ax, %ds
        mov     %ax, %es
        sti
        cld
        mov     %sp, %si
        mov     $ORG, %di
        mov     $256, %cx
        rep movsw
        ljmp    $0, $(ORG + moved - mbr)

        # DL keeps the boot drive up to the read of the active entry.
moved:
        # The extension record: valid, with a reference, for F11. AH is
        # still 0 from the start.
        cmpw    $14, (RECORD + 12)
        jne     active
        mov     $RECORD, %si
        mov     $14, %cx
1:      lodsb
        add     %al, %ah
        loop    1b
        test    %ah, %ah
        jnz     active
        mov     (RECORD + 8), %cx       # CL drive, CH letter
        test    %cl, %cl
        jns     active
        cmp     $'A', %ch
        jne     active

        mov     (TICKS), %bx
wait_key:
        mov     $0x11, %ah              # key waiting? (ZF clear when one is)
        int     $0x16
        jz      no_key
        cmp     $F11, %ah
        jne     active                  # another key: leave it, boot on
        mov     $0x10, %ah              # take F11 out of the buffer
        int     $0x16
        mov     (RECORD), %eax
        mov     %cl, %dl
        jmp     boot
no_key:
        mov     (TICKS), %ax
        sub     %bx, %ax                # wraps at midnight: the wait just ends
        cmp     $WAIT, %ax
        jb      wait_key

        # The one active entry.
active:
        mov     $TABLE, %si
        xor     %di, %di
        mov     $4, %cx
1:      cmpb    $0x80, (%si)
        jne     2f
        test    %di, %di
        jnz     several
        mov     %si, %di
2:      add     $16, %si
        loop    1b
        test    %di, %di
        jz      none_active
        mov     %di, %si
        mov     8(%si), %eax

# Loads sector EAX of drive DL and starts it with DL and SI kept.
boot:
        pusha
        call    read
        popa                            # keeps the carry of the read
        jc      read_error
        cmpw    $0xAA55, (LOAD + 510)
        jne     missing
        ljmp    $0, $LOAD

        # Each entry loads the low byte of its text's address into AL;
        # the 3D byte (cmp $imm16, %ax) swallows the entries after it.
none_active:
        mov     $(text_none - mbr - 0x100), %al
        .byte   0x3D
several:
        mov     $(text_several - mbr - 0x100), %al
        .byte   0x3D
read_error:
        mov     $(text_read - mbr - 0x100), %al
        .byte   0x3D
missing:
        mov     $(text_missing - mbr - 0x100), %al
        mov     $(TEXTS >> 8), %ah
        mov     %ax, %si
say:
        lodsb
        test    %al, %al
        jz      halt
        mov     $0x0E, %ah
        mov     $7, %bx
        int     $0x10
        jmp     say
halt:
        hlt
        jmp     halt

# Reads the sector EAX (32-bit LBA) of drive DL to 0000:7C00. Carry set when
# five tries failed. BP holds the drive meanwhile; every general register
# but SP changes.
read:
        mov     %eax, (ORG + packet_lba - mbr)
        mov     $5, %dh                 # BP: tries left, drive
        mov     %dx, %bp
try:
        mov     %bp, %dx
        mov     $0x41, %ah
        mov     $0x55AA, %bx
        int     $0x13
        jc      chs
        cmp     $0xAA55, %bx
        jne     chs
        test    $1, %cl
        jz      chs
        mov     $(ORG + packet - mbr), %si
        mov     $0x42, %ah
        mov     %bp, %dx
        int     $0x13
        jmp     tried
chs:
        mov     $0x08, %ah
        mov     %bp, %dx
        xor     %di, %di
        int     $0x13
        jc      failed
        xor     %ax, %ax                # some firmware changes ES here
        mov     %ax, %es
        and     $0x3F, %ecx             # sectors per track
        jz      failed
        movzbl  %dh, %ebx
        inc     %bx                     # heads
        mov     (ORG + packet_lba - mbr), %eax
        xor     %edx, %edx
        div     %ecx                    # EAX track, EDX sector - 1
        mov     %dl, %cl
        inc     %cx
        xor     %dx, %dx                # EAX < 2^26: EDX's top half is 0
        div     %ebx                    # EAX cylinder, EDX head
        cmp     $1023, %eax
        ja      failed                  # out of CHS reach
        mov     %dl, %dh
        mov     %al, %ch
        shl     $6, %ah
        or      %ah, %cl
        mov     %bp, %ax
        mov     %al, %dl
        mov     $LOAD, %bx
        mov     $0x0201, %ax
        int     $0x13
tried:
        jnc     read_done
failed:
        xchg    %bp, %ax
        dec     %ah
        xchg    %bp, %ax                # keeps the flags of the dec
        stc
        jz      read_done
        xor     %ax, %ax                # disk reset between tries
        mov     %bp, %dx
        int     $0x13
        jmp     try
read_done:
        ret

        # The texts lie in ORG+0x100..0x1FF: their entries above load the
        # low byte only (the firmware boot cases show every text).
        .set    TEXTS, ORG + 0x100
text_none:
        .asciz  "No active partition."
text_several:
        .asciz  "Several active partitions."
text_read:
        .asciz  "Disk read error."
text_missing:
        .asciz  "Missing operating system."

# Disk address packet: 16 bytes, one sector to 0000:7C00, 64-bit LBA whose
# high half stays 0 (the record and the table hold 32-bit sectors).
packet:
        .byte   0x10, 0
        .word   1, LOAD, 0
packet_lba:
        .long   0, 0

        .org    426
