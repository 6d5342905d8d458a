#!/usr/bin/env bash
# The closing line of scripts/test.sh, from the logs of its `ctest` steps: "N passed,
# N failed, N skipped", summed over the logs. CTest counts a skipped test (one whose runtime
# could not be fetched, say) among the passed; here it is named apart. A disabled test is in
# none of the three, as CTest leaves it out of its total.
#   bash scripts/test-counts.sh CTEST_LOG...
set -euo pipefail
LC_ALL=C awk '
    /^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+/ { failed += $4; total += $9 }
    /^[[:space:]]+[0-9]+ - .* \(Skipped\)$/ { skipped++ }
    END { print total - failed - skipped " passed, " failed + 0 " failed, " skipped + 0 " skipped" }' "$@"
