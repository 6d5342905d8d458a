/*
 * Defines, in one top-level asm block, small x86-64 functions whose machine code is fixed to the
 * byte, along with the globals they read and write. Many of them bump a slot of interceptAsmRuns
 * and return a known constant, so a caller can tell both that the body ran and that its result
 * came through. Jumps and calls whose length matters are spelled out as bytes, which keeps the
 * assembler from picking another encoding. Ask intercept_asm_vector_support before calling the AVX
 * or AVX-512 functions, since they fault where that support is absent.
 */
#include "tests/intercept/asm_targets.h"

// The functions update their slots without a lock prefix, so counts are exact only while one
// thread at a time runs them. No function here resets a slot.
int interceptAsmRuns[kAsmRunSlots];
// Updated by lock cmpxchgl, so concurrent adds are not lost. With 5 here and an argument of 3,
// intercept_asm_cas_add stores 8 and returns 5, because eax still holds the old value after a
// successful exchange.
int interceptCasCounter;
// Set this to a nonzero value before waking the thread: the kernel compares it with 0 as the wait
// begins, so a thread that arrives late returns at once.
int interceptParkWord;
int interceptParkResult;
// The header's extern declaration gives this const array the external, unmangled name that the
// assembly refers to. The xmm add reads four elements; the {1to16} form reads one and repeats it.
const int interceptAsmOnes[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const int interceptAsmVector[8] = {133, 2, 3, 4, 5, 6, 7, 8};

#if defined(_WIN32)
#define FUNCTION(name) \
    ".globl " #name "\n.def " #name "; .scl 2; .type 32; .endef\n.p2align 4\n" #name ":\n"
// Eight int3 bytes follow the code, so whoever reads past a short function such as
// intercept_asm_ret_only meets traps before the next function.
#define END(name) "int3\nint3\nint3\nint3\nint3\nint3\nint3\nint3\n"
// Leaves out the alignment of FUNCTION. After the 5-byte first thunk, .p2align 4 would insert 11
// bytes and the second thunk would not start where the first ends.
#define LABEL(name) ".globl " #name "\n.def " #name "; .scl 2; .type 32; .endef\n" #name ":\n"
#define SIZE(name, bytes)
#define ARG0 "%ecx"
#define ARG0_64 "%rcx"
#else
#define FUNCTION(name) ".globl " #name "\n.type " #name ", @function\n.p2align 4\n" #name ":\n"
// The size is taken after the int3 bytes and includes them: intercept_asm_ret_only is recorded as
// 9 bytes, not 1.
#define END(name) "int3\nint3\nint3\nint3\nint3\nint3\nint3\nint3\n.size " #name ", .-" #name "\n"
#define LABEL(name) ".globl " #name "\n.type " #name ", @function\n" #name ":\n"
// Records a size without emitting padding, which END would place between the two adjacent thunks.
#define SIZE(name, bytes) ".size " #name ", " #bytes "\n"
#define ARG0 "%edi"
// An int argument leaves the upper half undefined. intercept_asm_race may still use it in an
// address because leal keeps only the low 32 bits.
#define ARG0_64 "%rdi"
#endif
// The slot is turned into text, so it must be a literal number that matches AsmRunSlot; an
// enumerator's name would reach the assembler as an unknown symbol. The instruction takes 6 bytes,
// which the hand-written je in intercept_asm_branch relies on.
#define RUN(slot) "incl interceptAsmRuns+4*" #slot "(%rip)\n"

// clang-format off
asm(".text\n"
    FUNCTION(intercept_asm_ret_only)
    "ret\n"
    END(intercept_asm_ret_only)

    FUNCTION(intercept_asm_xor_ret)
    "xorl %eax, %eax\n"
    "ret\n"
    END(intercept_asm_xor_ret)

    FUNCTION(intercept_asm_loop)
    "1: decl " ARG0 "\n"
    "jnz 1b\n"
    "movl $99, %eax\n"
    "ret\n"
    END(intercept_asm_loop)

    FUNCTION(intercept_asm_frame)
    "pushq %rbp\n"
    "movq %rsp, %rbp\n"
    "subq $16, %rsp\n"
    RUN(0)
    "movl $11, %eax\n"
    "addq $16, %rsp\n"
    "popq %rbp\n"
    "ret\n"
    END(intercept_asm_frame)

    FUNCTION(intercept_asm_rip_lea)
    "leaq interceptAsmRuns+4*1(%rip), %rax\n"
    "incl (%rax)\n"
    "movl $22, %eax\n"
    "ret\n"
    END(intercept_asm_rip_lea)

    FUNCTION(intercept_asm_endbr)
    ".byte 0xF3, 0x0F, 0x1E, 0xFA\n"  // endbr64, spelled out for older assemblers
    "pushq %rbx\n"
    RUN(2)
    "movl $33, %eax\n"
    "popq %rbx\n"
    "ret\n"
    END(intercept_asm_endbr)

    FUNCTION(intercept_asm_branch)
    "testl " ARG0 ", " ARG0 "\n"
    ".byte 0x74, 0x06\n"  // je over the 6-byte count below
    RUN(3)
    "movl $44, %eax\n"
    "ret\n"
    END(intercept_asm_branch)

    FUNCTION(intercept_asm_helper)
    RUN(5)
    "ret\n"
    END(intercept_asm_helper)

    FUNCTION(intercept_asm_call)
    ".byte 0xE8\n.long intercept_asm_helper - . - 4\n"
    RUN(4)
    "movl $55, %eax\n"
    "ret\n"
    END(intercept_asm_call)

    FUNCTION(intercept_asm_thunk)
    ".byte 0xE9\n.long intercept_asm_thunk_body - . - 4\n"
    END(intercept_asm_thunk)

    FUNCTION(intercept_asm_thunk_body)
    RUN(6)
    "movl $66, %eax\n"
    "ret\n"
    END(intercept_asm_thunk_body)

    FUNCTION(intercept_asm_signature)
    ".byte 0xEB, 0x06, 0x76, 0x32, 0x00, 0x00, 0x00, 0x00\n"
    RUN(7)
    "movl $77, %eax\n"
    "ret\n"
    END(intercept_asm_signature)

    FUNCTION(intercept_asm_cas_add)
    "movl " ARG0 ", %r8d\n"
    "1: movl interceptCasCounter(%rip), %eax\n"
    "leal (%rax,%r8), %edx\n"
    "lock cmpxchgl %edx, interceptCasCounter(%rip)\n"
    "jne 1b\n"
    "ret\n"
    END(intercept_asm_cas_add)

    FUNCTION(intercept_asm_back_after_ret)
    "movl " ARG0 ", %eax\n"
    "1: addl $1, %eax\n"
    "cmpl $10, %eax\n"
    "jl 2f\n"
    "ret\n"
    "2: jmp 1b\n"
    END(intercept_asm_back_after_ret)

    FUNCTION(intercept_asm_race)
    "pushq %rbp\n"
    "pause\n"
    "pause\n"
    "movq %rsp, %rbp\n"
    "leal 1(" ARG0_64 "," ARG0_64 "), %eax\n"
    "popq %rbp\n"
    "ret\n"
    END(intercept_asm_race)

    // The bodies come first, so that neither thunk branches forward past the other.
    FUNCTION(intercept_asm_adjacent_bodies)
    "1: movl $101, %eax\n"
    "ret\n"
    "2: movl $102, %eax\n"
    "ret\n"
    "int3\n"
    FUNCTION(intercept_asm_adjacent_first)
    ".byte 0xE9\n.long 1b - . - 4\n"
    SIZE(intercept_asm_adjacent_first, 5)
    LABEL(intercept_asm_adjacent_second)
    ".byte 0xE9\n.long 2b - . - 4\n"
    END(intercept_asm_adjacent_second)

#if defined(_WIN32)
    FUNCTION(intercept_asm_parked)
    "pushq %rbp\n"
    "movl %ecx, %eax\n"
    "leal 5(%rax,%rax,2), %eax\n"
    "popq %rbp\n"
    "ret\n"
    END(intercept_asm_parked)

    FUNCTION(intercept_asm_park_return)
    "movl %eax, interceptParkResult(%rip)\n"
    "1: pause\n"
    "jmp 1b\n"
    END(intercept_asm_park_return)
#else
    FUNCTION(intercept_asm_parked)
    "pushq %rbp\n"
    "syscall\n"
    "leal 5(%rbx,%rbx,2), %eax\n"
    "popq %rbp\n"
    "ret\n"
    END(intercept_asm_parked)

    FUNCTION(intercept_asm_park_call)
    "pushq %rbx\n"
    "movl %edi, %ebx\n"
    "movq %rsi, %r11\n"
    "movl $202, %eax\n"  // futex
    "leaq interceptParkWord(%rip), %rdi\n"
    "movl $128, %esi\n"  // FUTEX_WAIT_PRIVATE
    "xorl %edx, %edx\n"  // while the word is 0
    "xorl %r10d, %r10d\n"  // no time limit
    "call *%r11\n"
    "popq %rbx\n"
    "ret\n"
    END(intercept_asm_park_call)
#endif

    FUNCTION(intercept_asm_vex_rip)
    "vpshufd $0, interceptAsmRuns+4*8(%rip), %xmm0\n"
    "vpaddd interceptAsmOnes(%rip), %xmm0, %xmm0\n"
    "vmovd %xmm0, interceptAsmRuns+4*8(%rip)\n"
    "movl $111, %eax\n"
    "ret\n"
    END(intercept_asm_vex_rip)

    FUNCTION(intercept_asm_vex_frame)
    "subq $0x18, %rsp\n"
    "vmovdqu interceptAsmVector(%rip), %ymm3\n"
    "vmovd %xmm3, %eax\n"
    RUN(9)
    "vzeroupper\n"
    "addq $0x18, %rsp\n"
    "ret\n"
    END(intercept_asm_vex_frame)

    FUNCTION(intercept_asm_evex_rip)
    "vpbroadcastd interceptAsmRuns+4*10(%rip), %zmm16\n"
    "vpaddd interceptAsmOnes(%rip){1to16}, %zmm16, %zmm16\n"
    "vmovd %xmm16, interceptAsmRuns+4*10(%rip)\n"
    "vzeroupper\n"
    "movl $122, %eax\n"
    "ret\n"
    END(intercept_asm_evex_rip)

    FUNCTION(intercept_asm_vector_support)
    "pushq %rbx\n"
    "xorl %r8d, %r8d\n"
    "movl $1, %eax\n"
    "cpuid\n"
    "btl $27, %ecx\n"  // OSXSAVE
    "jnc 9f\n"
    "btl $28, %ecx\n"  // AVX
    "jnc 9f\n"
    "xorl %ecx, %ecx\n"
    "xgetbv\n"
    "movl %eax, %r9d\n"
    "andl $6, %eax\n"  // SSE and AVX state saved
    "cmpl $6, %eax\n"
    "jne 9f\n"
    "xorl %eax, %eax\n"
    "cpuid\n"
    "cmpl $7, %eax\n"
    "jb 9f\n"
    "movl $7, %eax\n"
    "xorl %ecx, %ecx\n"
    "cpuid\n"
    "btl $5, %ebx\n"  // AVX2
    "jnc 9f\n"
    "orl $1, %r8d\n"
    "btl $16, %ebx\n"  // AVX-512F
    "jnc 9f\n"
    "andl $0xE6, %r9d\n"  // and its mask and upper register state saved
    "cmpl $0xE6, %r9d\n"
    "jne 9f\n"
    "orl $2, %r8d\n"
    "9: movl %r8d, %eax\n"
    "popq %rbx\n"
    "ret\n"
    END(intercept_asm_vector_support)

    FUNCTION(intercept_asm_far_victim)
    "pushq %rbp\n"
    "movq %rsp, %rbp\n"
    "movl $88, %eax\n"
    "popq %rbp\n"
    "ret\n"
    END(intercept_asm_far_victim));
// clang-format on
