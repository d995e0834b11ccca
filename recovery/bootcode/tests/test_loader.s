# A loader for the boot tests: one sector with both entries the zone boot
# sector checks for (E8 5F at 9 for FAT12/16, 68 06 at 0x68 for FAT32). It
# writes a line naming the entry it was started through to the debug console
# (port 0xE9) and ends the emulator through its exit port (0xF4).
        .code16
        .text
loader:
        .org    0x09
        call    report                  # E8 5F 00: the FAT12/16 entry
        .org    0x68
        .byte   0x68                    # push $6 (68 06 00): the FAT32
        .word   6                       # entry
report:
        pop     %ax
        mov     $(0x7E00 + fat16_text - loader), %si
        cmp     $6, %ax
        jne     write
        mov     $(0x7E00 + fat32_text - loader), %si
write:
        mov     $0xE9, %dx
next:
        lodsb   %cs:(%si)
        test    %al, %al
        jz      done
        out     %al, %dx
        jmp     next
done:
        mov     $0xF4, %dx
        mov     $0x10, %al
        out     %al, %dx
stop:
        hlt
        jmp     stop
fat16_text:
        .asciz  "F11.SYS started through the FAT12/16 entry\n"
fat32_text:
        .asciz  "F11.SYS started through the FAT32 entry\n"
        .org    0x1FE
        .byte   0x55, 0xAA
