#!/usr/bin/env bash
# Fails on any shellcheck finding, of any severity, in a tracked shell script: every file git
# tracks outside third_party/ that is named *.sh or starts with a sh or bash shebang (CMake's
# templates among them), so that a new script is checked without being listed here. The
# settings (following the files a script sources) are in .shellcheckrc.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts=()
while IFS= read -r -d '' file; do
    # A tracked file deleted from the working tree is not there to check.
    [ -f "$file" ] || continue
    case $file in
        *.sh) ;;
        *)
            first=
            IFS= read -r -n 256 first <"$file" || true
            [[ $first =~ ^#!.*[/[:space:]](ba)?sh([[:space:]]|$) ]] || continue
            ;;
    esac
    scripts+=("$file")
done < <(git ls-files -z ':!third_party')
if [ ${#scripts[@]} -eq 0 ]; then
    echo "check-shell.sh: git lists no shell script here" >&2
    exit 2
fi
shellcheck "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts, no finding"
