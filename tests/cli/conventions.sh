#!/usr/bin/env bash
# A command-line program behaves as one: --help prints its usage on standard output and
# exits 0, --version prints "NAME VERSION" and exits 0, and a usage error names the argument
# at fault on standard error and exits 2.
#   conventions.sh NAME VERSION HELP_TEXTS BAD_ARGUMENT COMMAND...
# HELP_TEXTS: texts the usage must hold, separated by '|'.
set -u
name=$1 version=$2 help_texts=$3 bad=$4
shift 4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
# run ARGS...: sets status, out and err (line ends without CR: the Windows build writes CRLF).
run() {
    status=0
    "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
    out=$(tr -d '\r' <"$scratch/out")
    err=$(tr -d '\r' <"$scratch/err")
}

run "$@" --help
[ "$status" -eq 0 ] || fail "--help: exit status $status, expected 0"
[ -z "$err" ] || fail "--help wrote to standard error: $err"
grep -q '^usage: ' <<<"$out" || fail "--help: no usage on standard output: $out"
IFS='|' read -ra wanted <<<"$help_texts"
for text in "${wanted[@]}"; do
    grep -qF -- "$text" <<<"$out" || fail "--help: the usage lacks '$text'"
done

run "$@" --version
[ "$status" -eq 0 ] || fail "--version: exit status $status, expected 0"
[ "$out" = "$name $version" ] || fail "--version printed '$out', expected '$name $version'"

run "$@" "$bad"
[ "$status" -eq 2 ] || fail "$bad: exit status $status, expected 2"
grep -qF -- "'$bad'" <<<"$err" || fail "$bad: the message does not name it: $err"
[ -z "$out" ] || fail "$bad: standard output is not empty: $out"

[ $failed -eq 0 ] && echo "ok: $name --help, --version and '$bad'"
exit $failed
