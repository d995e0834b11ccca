# A loader for the boot tests, 8 sectors, put into the root folder under
# the name of the loader a template starts (the test writes that name into
# the field at 0x100). Whatever entry it is started through (0 for NTLDR,
# CMLDR, BOOTMGR and PTSDOS.SYS, 0x200 for IO.SYS, 9 or 0x68 for the boot-
# manager loader), it writes "<name> reached, DL=<drive in hex>" and, when
# its last sector came along, ", whole file", then a line end, to the debug
# console (port 0xE9), and ends the emulator through its exit port (0xF4).
# It runs wherever it was loaded: it finds itself through a call.
        .code16
        .text
loader:
        jmp     main
        .org    0x09
        call    main                    # E8 5F 00: the FAT12/16 entry
        .org    0x68
        .byte   0x68                    # push $6 (68 06 00): the FAT32
        .word   6                       # entry
main:
        push    %dx
        push    %cs
        pop     %ds
        call    here
here:
        pop     %bx
        sub     $(here - loader), %bx
        lea     (name - loader)(%bx), %si
        call    write
        lea     (reached - loader)(%bx), %si
        call    write
        pop     %dx
        mov     %dl, %al
        shr     $4, %al
        call    digit
        mov     %dl, %al
        call    digit
        cmpl    $0x4C494154, (tail - loader)(%bx)
        jne     ending
        lea     (whole - loader)(%bx), %si
        call    write
ending:
        mov     $'\n', %al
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
        jbe     decimal
        add     $7, %al
decimal:
        out     %al, $0xE9
        ret

reached:
        .asciz  " reached, DL="
whole:
        .asciz  ", whole file"
        .org    0x100
name:
        .fill   16, 1, 0
        .org    0x200
        jmp     main                    # the IO.SYS entry
        .org    0xFFC
tail:
        .ascii  "TAIL"
