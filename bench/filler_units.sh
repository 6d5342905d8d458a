# shellcheck shell=bash
# Sourced by the benchmarks that relink a stand-in game with filler functions:
# write_filler_units FUNCTIONS FILES writes unit0.cpp ... into the current folder, FUNCTIONS
# member functions in all, each of its own class, so that each is a procedure and a public.
write_filler_units() {
    local functions=$1 files=$2 f i
    local per_file=$(((functions + files - 1) / files))
    for ((f = 0; f < files; ++f)); do
        {
            echo "namespace unit$f {"
            for ((i = 0; i < per_file; ++i)); do
                echo "struct Actor$i { int value; int Tick(int by); };"
                echo "int Actor$i::Tick(int by) { return value += by * $i; }"
            done
            echo "}"
        } >"unit$f.cpp"
    done
}
