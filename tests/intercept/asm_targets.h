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
// mov r8d,arg; 1: mov eax,[counter]; lea edx,[rax+r8]; lock cmpxchg [counter],edx; jne 1b;
// ret: adds its argument to interceptCasCounter, retrying into the patched bytes.
int intercept_asm_cas_add(int);
// mov eax,arg; 1: add eax,1; ...; jl past the ret; ret; then a jump back to 1b.
int intercept_asm_back_after_ret(int);
extern int interceptCasCounter;
}
