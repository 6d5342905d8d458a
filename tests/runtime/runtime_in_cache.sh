# shellcheck shell=bash
# Sourced by the tests that need one of Microsoft's runtimes from the fetch cache.
#   require_runtime CACHE VERSION
# Sets runtime (its folder) and dlls (the two DLLs every runtime test lays out); skips the
# test (exit 77) with one line when the fetch did not verify that runtime.
require_runtime() {
    runtime=$1/$2
    dlls=(msvcp140.dll vcruntime140.dll)
    local dll
    for dll in "${dlls[@]}"; do
        if [ ! -f "$runtime/verified" ] || [ ! -f "$runtime/$dll" ]; then
            echo "SKIPPED: Microsoft's runtime $2 is not in $1 (bash scripts/fetch-msvc-runtimes.sh fetches it from npm once the linux preset is built)"
            exit 77
        fi
    done
}
