# The "NTLDR" of the boot tests, started at 2000:0000. The test puts the
# file's length at 0xF8 and a check word of the bytes from 0x100 on at 0xFC
# (h = rol(h, 5) + each dword, from h = 0), so that a sector loaded from a
# wrong place or in a wrong order shows. It writes whether the bytes agree,
# with the DL it was given, to the debug console (port 0xE9) and ends the
# emulator through its exit port (0xF4).
        .code16
        .text
ntldr:
        mov     %cs, %ax
        mov     %ax, %ds
        mov     %dl, %bl                # the drive, for the report
        xor     %edx, %edx              # the check word
        mov     $0x100, %esi
sum:
        cmp     0xF8, %esi
        jae     summed
        mov     %esi, %eax
        shr     $4, %eax
        add     $0x2000, %ax
        mov     %ax, %es
        mov     %si, %di
        and     $0x0F, %di
        rol     $5, %edx
        add     %es:(%di), %edx
        add     $4, %esi
        jmp     sum
summed:
        mov     $(good - ntldr), %si
        cmp     0xFC, %edx
        je      report
        mov     $(wrong - ntldr), %si
report:
        call    write
        mov     %bl, %al
        shr     $4, %al
        call    digit
        mov     %bl, %al
        call    digit
        mov     $0x0A, %al
        out     %al, $0xE9
        mov     $0xF4, %dx
        mov     $0x10, %al
        out     %al, %dx
stop:
        hlt
        jmp     stop
write:
        lodsb
        test    %al, %al
        jz      written
        out     %al, $0xE9
        jmp     write
written:
        ret
digit:
        and     $0x0F, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     digit_out
        add     $('A' - '9' - 1), %al
digit_out:
        out     %al, $0xE9
        ret
good:
        .asciz  "NTLDR reached, DL="
wrong:
        .asciz  "NTLDR loaded with wrong bytes, DL="
        .org    0xF8
        .long   0, 0
