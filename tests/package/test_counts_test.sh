#!/usr/bin/env bash
# The closing line of test.sh (scripts/test-counts.sh) on canned CTest logs, in the words
# CTest writes them: a skipped test is counted apart from the passed, a failed one and one not
# run among the failed, a disabled one in none.
#   test_counts_test.sh SOURCE_DIR
source "$(dirname "$0")/release_test_lib.sh"
counts=(bash "$1/scripts/test-counts.sh")

cat >"$scratch/all-passed.log" <<'LOG'
Test project /src/build/linux
    Start 1: pass1
1/3 Test #1: pass1 ............................   Passed    0.00 sec
    Start 2: pass2
2/3 Test #2: pass2 ............................   Passed    0.00 sec
    Start 3: pass3
3/3 Test #3: pass3 ............................   Passed    0.00 sec

100% tests passed, 0 tests failed out of 3

Total Test time (real) =   0.01 sec
LOG
# Two passed, two skipped, one failed, one not run, one disabled.
cat >"$scratch/mixed.log" <<'LOG'
Test project /src/build/windows-msvc
    Start 1: pass1
1/7 Test #1: pass1 ............................   Passed    0.00 sec
    Start 2: pass2
2/7 Test #2: pass2 ............................   Passed    0.00 sec
    Start 3: fail1
3/7 Test #3: fail1 ............................***Failed    0.00 sec
    Start 4: runtime (msvcp140 14.29)
4/7 Test #4: runtime (msvcp140 14.29) .........***Skipped   0.00 sec
    Start 5: skip2
5/7 Test #5: skip2 ............................***Skipped   0.00 sec
    Start 6: notrun
Could not find executable /nonexistent/x
6/7 Test #6: notrun ...........................***Not Run   0.00 sec
    Start 7: disabled
7/7 Test #7: disabled .........................***Not Run (Disabled)   0.00 sec

67% tests passed, 2 tests failed out of 6

Total Test time (real) =   0.01 sec

The following tests did not run:
	  4 - runtime (msvcp140 14.29) (Skipped)
	  5 - skip2 (Skipped)
	  7 - disabled (Disabled)

The following tests FAILED:
	  3 - fail1 (Failed)
	  6 - notrun (Not Run)
Errors while running CTest
LOG
# A long run, one of its tests skipped.
cat >"$scratch/many.log" <<'LOG'
100% tests passed, 0 tests failed out of 1200

The following tests did not run:
	1187 - skipped_one (Skipped)
LOG

while IFS='|' read -r label logs want; do
    read -ra files <<<"$logs"
    expect "$label" 0 "^$want\$" -- "${counts[@]}" "${files[@]/#/$scratch/}"
done <<CASES
all passed|all-passed.log|3 passed, 0 failed, 0 skipped
skipped, failed, not run and disabled|mixed.log|2 passed, 2 failed, 2 skipped
a four-digit test number|many.log|1199 passed, 0 failed, 1 skipped
three logs summed|all-passed.log mixed.log many.log|1204 passed, 2 failed, 3 skipped
CASES
finish
