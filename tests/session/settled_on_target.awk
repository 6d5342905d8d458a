# Reads a session's events file, then its trace (-F,): wherever the game leaves the module
# time to finish a change (the last tick before each event, and the last tick), the size
# must stand exactly on the target the game worked out from the keys it pressed. A
# difference means the game's copy of the key rule no longer matches the module's.
FNR == 1 { next }
FNR == NR {
    stop[$1] = 1
    next
}
{
    tick = $1
    scale = $2
    target = $17
    if (tick in stop) check()
}
function check() {
    if (scale == "") return  # no character to measure
    compared++
    if (scale != target) {
        printf "tick %s: size %s, target (from the keys pressed) %s\n", tick, scale, target
        wrong++
    }
}
END {
    if (!(tick in stop)) check()
    if (compared == 0) {
        print "no tick to compare: pass the events file, then the trace"
        exit 1
    }
    printf "%d tick(s) compared, %d off the target\n", compared, wrong
    exit wrong > 0
}
