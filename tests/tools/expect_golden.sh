# Sourced by the tool tests, which judge a run by its exit status and by a golden file of
# the texts its output holds.
#   expect_golden EXPECTED_STATUS ACTUAL_STATUS OUTPUT FILE [NAME VALUE]...
# Each line of FILE is a text the output must hold, and one that begins with '!' a text it
# must not; in each, every {NAME} stands for its VALUE. A FILE that is absent or holds no
# text fails, so that no test passes on nothing. Exits 0 when all hold, 1 otherwise, each
# failure on a line of its own.
expect_golden() {
    local status=$1 actual=$2 output=$3 file=$4 failed=0 texts=0 text name
    shift 4
    local -a values=("$@")
    if [ "$actual" -ne "$status" ]; then
        echo "FAIL: exit status $actual, expected $status"
        failed=1
    fi
    while IFS= read -r text || [ -n "$text" ]; do
        [ -n "$text" ] || continue
        texts=$((texts + 1))
        for ((name = 0; name + 1 < ${#values[@]}; name += 2)); do
            text=${text//"{${values[$name]}}"/"${values[$name + 1]}"}
        done
        if [ "${text#!}" != "$text" ]; then
            if grep -qF -- "${text#!}" <<<"$output"; then
                echo "FAIL: output holds: ${text#!}"
                failed=1
            fi
        elif ! grep -qF -- "$text" <<<"$output"; then
            echo "FAIL: output lacks: $text"
            failed=1
        fi
    done < <(cat -- "$file" 2>/dev/null)
    if [ "$texts" -eq 0 ]; then
        echo "FAIL: no expected text in $file"
        failed=1
    fi
    exit $failed
}
