#!/usr/bin/env bash
# test.sh's two lint gates on small repositories made for each case: check-format.sh fails on
# a tracked C or C++ file outside third_party/ that clang-format would change, and
# check-shell.sh fails on a shellcheck finding in any tracked shell script, whatever its name
# or shebang, following the files a script sources.
#   gates_test.sh SOURCE_DIR
source "$(dirname "$0")/release_test_lib.sh"
source_dir=$1

# repo NAME: prints the path of a fresh repository holding the two gates and their settings.
repo() {
    local dir=$scratch/$1
    mkdir -p "$dir/scripts"
    cp "$source_dir/scripts/check-format.sh" "$source_dir/scripts/check-shell.sh" "$dir/scripts/"
    cp "$source_dir/.clang-format" "$source_dir/.shellcheckrc" "$dir/"
    git -C "$dir" init -q
    echo "$dir"
}
# put REPO FILE [untracked]: writes standard input into REPO/FILE and, unless told otherwise,
# has git track it.
put() {
    mkdir -p "$(dirname "$1/$2")"
    cat >"$1/$2"
    [ "${3:-}" = untracked ] || git -C "$1" add -f -- "$2"
}

misformatted='int  x=1;'
n=0
while IFS='|' read -r label status file how pattern <&3; do
    n=$((n + 1))
    dir=$(repo "format-$n")
    printf 'int add(int a, int b) {\n    return a + b;\n}\n' | put "$dir" mod/add.c
    echo 'int add(int a, int b);' | put "$dir" mod/add.h
    printf 'int twice(int a) {\n    return 2 * a;\n}\n' | put "$dir" mod/twice.cpp
    [ -z "$file" ] || echo "$misformatted" | put "$dir" "$file" "$how"
    expect "format: $label" "$status" "$pattern" -- bash "$dir/scripts/check-format.sh"
done 3<<'CASES'
C, C++ and headers as the formatter has them|0|||
a misformatted .c line|1|mod/bad.c||^mod/bad\.c:1:.*clang-format
a misformatted .cpp line|1|mod/bad.cpp||^mod/bad\.cpp:1:.*clang-format
a misformatted .h line|1|mod/bad.h||^mod/bad\.h:1:.*clang-format
a misformatted .c file in third_party/|0|third_party/lib/bad.c||!bad\.c
a misformatted .c file git does not track|0|mod/bad.c|untracked|!bad\.c
CASES

# shellcheck disable=SC2016 # a finding for the gate to report, not to expand here
finding='echo $1'
# Each kind of script the gate must find, none with a finding: one that uses what the file it
# sources sets, a sourced file with no shebang, an extensionless sh script and a template.
# The Python script and the text file are not shell scripts: checked, they would fail.
clean_scripts() {
    put "$1" scripts/run.sh <<'SCRIPT'
#!/usr/bin/env bash
source "$(dirname "$0")/lib.sh"
echo "$made"
SCRIPT
    put "$1" scripts/lib.sh <<'SCRIPT'
# shellcheck shell=bash
made=$(mktemp -d)
trap 'rm -rf "$made"' EXIT
SCRIPT
    put "$1" tools/launch <<'SCRIPT'
#!/bin/sh
exec "$@"
SCRIPT
    put "$1" cmake/run.sh.in <<'SCRIPT'
#!/bin/sh
exec "@RUNNER@" "$@"
SCRIPT
    put "$1" tools/report <<'SCRIPT'
#!/usr/bin/env python3
echo $1
SCRIPT
    put "$1" notes.txt <<<"$finding"
}
n=0
while IFS='|' read -r label status file text how pattern <&3; do
    n=$((n + 1))
    dir=$(repo "shell-$n")
    clean_scripts "$dir"
    [ -z "$file" ] || printf '%b%s\n' "$text" "$finding" | put "$dir" "$file" "$how"
    expect "shell: $label" "$status" "$pattern" -- bash "$dir/scripts/check-shell.sh"
done 3<<'CASES'
every kind of script, no finding|0||||^shellcheck: 4 scripts, no finding$
a finding in a bash script with no extension|1|tests/run_case|#!/usr/bin/env bash\n||^In tests/run_case line 2:
a finding in a script run by /bin/bash|1|tests/other|#!/bin/bash\n||^In tests/other line 2:
a finding in a script run by /bin/sh|1|bench/measure|#!/bin/sh\n||^In bench/measure line 2:
a finding in a sourced .sh file|1|tests/lib.sh|# shellcheck shell=bash\n||^In tests/lib.sh line 2:
a .sh file that names no shell|1|tests/bare.sh|||SC2148
a finding in third_party/|0|third_party/tool/build.sh|#!/bin/sh\n||^shellcheck: 4 scripts
a finding in a script git does not track|0|tests/new.sh|#!/bin/sh\n|untracked|^shellcheck: 4 scripts
CASES

expect "shell: a repository with no shell script" 2 "lists no shell script" \
    -- bash "$(repo shell-none)/scripts/check-shell.sh"
finish
