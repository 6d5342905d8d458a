// Functions of this test program written in assembly, so that their first bytes are known
// exactly. Each takes one int and returns an int; those that record a run increment their
// slot of interceptAsmRuns.
#pragma once

extern "C" {
enum AsmRunSlot {
    kFrameRun,
    kRipLeaRun,
    kEndbrRun,
    kBranchRun,
    kCallRun,
    kHelperRun,
    kThunkBodyRun,
    kSignatureRun,
    kVexRipRun,
    kVexFrameRun,
    kEvexRipRun,
    kAsmRunSlots
};
extern int interceptAsmRuns[kAsmRunSlots];

int intercept_asm_ret_only(int);    // ret
int intercept_asm_xor_ret(int);     // xor eax,eax; ret
int intercept_asm_loop(int);        // dec; jnz back to the entry; ...
int intercept_asm_frame(int);       // push rbp; mov rbp,rsp; sub rsp,16; ...  -> 11
int intercept_asm_rip_lea(int);     // lea rax,[rip+counter]; inc dword [rax] -> 22
int intercept_asm_endbr(int);       // endbr64; push rbx; ...                  -> 33
int intercept_asm_branch(int);      // test; je over the count; ...            -> 44
int intercept_asm_call(int);        // call helper; ...                        -> 55
int intercept_asm_thunk(int);       // jmp rel32 to its body                   -> 66
int intercept_asm_signature(int);   // a jump over eight bytes of type data    -> 77
int intercept_asm_far_victim(int);  // push rbp; mov rbp,rsp; ...              -> 88

// Vector instructions with RIP-relative operands in the patched bytes. Each adds one to its
// run slot through those operands and returns a value read through them.
// vpshufd xmm0,[slot],0 (an immediate after the displacement); ... -> 111
int intercept_asm_vex_rip(int);
// sub rsp,18h; vmovdqu ymm3,[interceptAsmVector]; ...: returns its first element, 133.
int intercept_asm_vex_frame(int);
// vpbroadcastd zmm16,[slot] (EVEX); vpaddd zmm16,zmm16,[ones]{1to16}; ... -> 122
int intercept_asm_evex_rip(int);
extern const int interceptAsmOnes[16];
extern const int interceptAsmVector[8];
// Bit 0: AVX and AVX2 usable (the processor has them and the system saves their registers);
// bit 1: AVX-512F usable.
int intercept_asm_vector_support();
// mov r8d,arg; 1: mov eax,[counter]; lea edx,[rax+r8]; lock cmpxchg [counter],edx; jne 1b;
// ret: adds its argument to interceptCasCounter, retrying into the patched bytes.
int intercept_asm_cas_add(int);
// mov eax,arg; 1: add eax,1; ...; jl past the ret; ret; then a jump back to 1b.
int intercept_asm_back_after_ret(int);
extern int interceptCasCounter;

// push rbp; pause; pause; ...: returns 2 * arg + 1. Its patched bytes hold two places where
// a thread can be stopped, and a thread spends most of its time in them.
int intercept_asm_race(int);
// Two 5-byte jump thunks back to back, the second starting where the first ends; their
// bodies return 101 and 102.
int intercept_asm_adjacent_first(int);
int intercept_asm_adjacent_second(int);

// push rbp; then the second instruction, where a test parks a thread; returns 3 * arg + 5.
// Linux: the second instruction is a system call, and intercept_asm_park_call calls
// `function` (this target or its trampoline) with the arguments of a futex wait on
// interceptParkWord set up, so that the thread waits inside the patched bytes until the word
// is set and woken. Windows: a test places a suspended thread there with
// intercept_asm_park_return as its return address, which stores the result in
// interceptParkResult and spins.
int intercept_asm_parked(int);
#if defined(_WIN32)
void intercept_asm_park_return();
#else
int intercept_asm_park_call(int, void* function);
#endif
extern int interceptParkWord;
extern int interceptParkResult;
}
