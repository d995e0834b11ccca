# A partition boot sector for the firmware boot cases: started at 0000:7C00
# by a master boot record, it writes "PBR reached, DL=<drive>, LBA=<start>"
# to the debug console (port 0xE9), the drive from DL and the start from the
# partition entry at DS:SI (its 32-bit LBA at offset 8), both in hex, and
# ends the emulator through its exit port (0xF4, value 0x10).
        .code16
        .text
        .set    BASE, 0x7C00
probe:
        mov     8(%si), %ecx            # the entry, through DS:SI as given
        cli
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %ax, %ss
        mov     $BASE, %sp
        sti
        cld
        mov     $(BASE + text_drive - probe), %si
        call    puts
        movzbl  %dl, %eax
        shl     $24, %eax
        mov     $2, %bx
        call    hex
        mov     $(BASE + text_lba - probe), %si
        call    puts
        mov     %ecx, %eax
        mov     $8, %bx
        call    hex
        mov     $'\n', %al
        out     %al, $0xE9
        mov     $0x10, %al
        out     %al, $0xF4
stop:
        hlt
        jmp     stop

puts:
        lodsb
        test    %al, %al
        jz      1f
        out     %al, $0xE9
        jmp     puts
1:      ret

# The top BX hex digits of EAX.
hex:
        rol     $4, %eax
        push    %ax
        and     $0x0F, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     1f
        add     $7, %al
1:      out     %al, $0xE9
        pop     %ax
        dec     %bx
        jnz     hex
        ret

text_drive:
        .asciz  "PBR reached, DL="
text_lba:
        .asciz  ", LBA="
        .org    0x1FE
        .byte   0x55, 0xAA
