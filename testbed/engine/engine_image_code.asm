; The two code sequences the module's pattern scan looks for, in the stand-in game's code
; section, referring to tables in its zero-filled area (testbed_image_area). Never executed;
; only their bytes matter. The upper bytes of the jump and call operands are the ones the
; module's patterns fix. Assembled by ml64 (llvm-ml here); RIP-relative by default.
EXTERN testbed_image_area:BYTE

_TEXT SEGMENT ALIGN(16) 'CODE'

PUBLIC testbed_name_table_code
ALIGN 16
testbed_name_table_code PROC
    mov rax, QWORD PTR [testbed_image_area + 3400000h]
    test rax, rax
    DB 0Fh, 85h, 0B0h, 00h, 00h, 00h
    ret
testbed_name_table_code ENDP

PUBLIC testbed_object_table_code
ALIGN 16
testbed_object_table_code PROC
    lea rcx, [testbed_image_area + 4400000h]
    DB 0E8h, 10h, 32h, 54h, 00h
    DB 0E8h, 76h, 98h, 0BAh, 00h
    DB 0E8h, 0DCh, 0FEh, 21h, 01h
    ret
testbed_object_table_code ENDP

_TEXT ENDS
END
