// A function that only the debug information names; its unit alone carries debug
// information the symbol service can read.
extern "C" __attribute__((noinline, used)) int interceptDebugOnlyProbe(int x) {
    return x + 2;
}
