#!/bin/sh
# expected_files_test.sh
#
# The end-to-end test compares ranker's bulletins with the committed files
# in tests/data/e2e/expected and expected-empty, which make_expected.py
# writes from users.txt, RANKER.CFG and nobody_eligible.*. This runs
# make_expected.py again into a temporary directory and compares the two
# whole: a change to the generator or to its inputs without the files it
# writes, or to the files by hand, fails here. Exits 77 (skipped) where
# python3 is not installed.
set -eu

data=$(cd "$(dirname "$0")/../data/e2e" && pwd)
command -v python3 >/dev/null 2>&1 || { echo "python3 not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$data/make_expected.py" "$work"
written=$(cd "$work" && ls)
if [ "$written" != "$(printf 'expected\nexpected-empty')" ]; then
  echo "make_expected.py wrote: $written"
  exit 1
fi
status=0
for set in expected expected-empty; do
  if ! diff -r -q "$data/$set" "$work/$set"; then
    echo "tests/data/e2e/$set is not what make_expected.py writes"
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "rerun python3 tests/data/e2e/make_expected.py and commit its files"
fi
exit "$status"
