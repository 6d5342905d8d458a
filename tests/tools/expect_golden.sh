# shellcheck shell=bash
# Sourced by the tool tests, which judge a run by its exit status and by a golden file of
# the texts its output holds.
#   expect_golden EXPECTED_STATUS ACTUAL_STATUS OUTPUT FILE [NAME VALUE]...
# Each line of FILE is a text the output must hold, and one that begins with '!' a text it
# must not; in each, every {NAME} stands for its VALUE. A FILE that is absent or holds no
# text fails, so that no test passes on nothing.
source "$(dirname "${BASH_SOURCE[0]}")/../support/expect_output.sh"

expect_golden() {
    local status=$1 actual=$2 output=$3 file=$4 text name
    shift 4
    local -a values=("$@") texts=()
    while IFS= read -r text || [ -n "$text" ]; do
        [ -n "$text" ] || continue
        for ((name = 0; name + 1 < ${#values[@]}; name += 2)); do
            text=${text//"{${values[$name]}}"/"${values[$name + 1]}"}
        done
        texts+=("$text")
    done < <(cat -- "$file" 2>/dev/null)
    if [ ${#texts[@]} -eq 0 ]; then
        echo "FAIL: no expected text in $file"
        exit 1
    fi
    expect_texts "$status" "$actual" "$output" "${texts[@]}"
}
