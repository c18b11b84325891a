#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer, replays the inputs kept
# in tests/data/regression, then fuzzes each target for a while.
#
#   tests/fuzz/run_fuzzers.sh [BUILD_DIR]     (default: build-fuzz)
#   FUZZ_SECONDS=600 tests/fuzz/run_fuzzers.sh   (default: 60 per target)
#
# Exits non-zero when a kept input fails again or fuzzing finds a new one;
# the input is left as BUILD_DIR/findings/TARGET-crash-... . Copy it to
# tests/data/regression/configuration-NAME or run-NAME to keep it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-build-fuzz}")
seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)

if ! command -v clang++ >/dev/null; then
  echo "run_fuzzers: clang++ is needed (apt-get install clang)" >&2
  exit 1
fi

echo "== configure and build the fuzz targets in $build"
cmake -S "$root" --preset fuzz -B "$build" >/dev/null  # CMakePresets.json
cmake --build "$build" -j "$jobs" --target configuration_fuzzer run_fuzzer \
  make_userfile

# -- Seeds of the run target: a 6-byte header (board-name length, read
# limit, upper and lower bound) and a user file. -----------------------------
seeds="$build/seeds/run"
rm -rf "$seeds"
mkdir -p "$seeds"
listing="$build/seeds/listing.txt"

# header NAME_LENGTH READ_LIMIT: wide bounds, 250 and 19.
header() { printf "\\x$(printf %02x "$1")\\x$(printf %02x "$2")\\xfa\\x00\\x13\\x00"; }

# seed NAME NAME_LENGTH READ_LIMIT USERFILE
seed() {
  { header "$2" "$3"; cat "$4"; } >"$seeds/$1"
}

userfile() {  # LISTING -> $build/seeds/users.dat
  "$build/make_userfile" "$1" "$build/seeds/users.dat"
  echo "$build/seeds/users.dat"
}

seed demo 16 0 "$(userfile "$root/examples/demo/users.txt")"
seed demo_split_reads 20 29 "$(userfile "$root/examples/demo/users.txt")"
seed e2e 20 1 "$(userfile "$root/tests/data/e2e/users.txt")"
seed nobody_eligible 0 0 "$(userfile "$root/tests/data/e2e/nobody_eligible.txt")"
: >"$build/seeds/empty.dat"
seed empty 5 0 "$build/seeds/empty.dat"

cat >"$listing" <<'EOF'
ONE USER|100|1|2|3|4|5|6|7|8
EOF
seed one_user 9 0 "$(userfile "$listing")"
head -c 100 /dev/zero >>"$build/seeds/users.dat"
seed partial_record 9 0 "$build/seeds/users.dat"

cat >"$listing" <<'EOF'
EXTREMES|249|2147483647|-2147483648|0|-1|65536|-65536|2147483647|2
TIES A|20|7|7|7|7|7|7|7|7
TIES B|20|7|7|7|7|7|7|7|7
TIES C|20|7|7|7|7|7|7|7|7
NOT RANKED|19|9|9|9|9|9|9|9|9
NOT RANKED EITHER|250|9|9|9|9|9|9|9|9
EOF
printf 'ESC \x1b[2J BEL \x07 CR \r NUL-FREE|100|1|1|1|1|1|1|1|1\n' >>"$listing"
seed extremes_and_ties 20 3 "$(userfile "$listing")"

# -- Replay what once failed, before anything new. ---------------------------
echo "== replay tests/data/regression"
status=0
for target in configuration run; do
  for input in "$root/tests/data/regression/$target"-*; do
    [ -e "$input" ] || continue
    if ! "$build/tests/fuzz/${target}_fuzzer" "$input" >"$build/replay.log" 2>&1; then
      echo "FAILED again: $input (${target}_fuzzer)"
      tail -n 30 "$build/replay.log"
      status=1
    fi
  done
done
[ "$status" -eq 0 ] || exit 1

# -- Fuzz. --------------------------------------------------------------------
mkdir -p "$build/findings"
for target in configuration run; do
  echo "== ${target}_fuzzer for ${seconds}s"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  seed_dir=$seeds
  [ "$target" = configuration ] && seed_dir="$root/tests/fuzz/seeds/configuration"
  if ! "$build/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
      "$corpus" "$seed_dir" >"$build/$target.log" 2>&1; then
    echo "FINDING in ${target}_fuzzer:"
    grep -E 'configuration_fuzzer:|run_fuzzer:|ERROR|SUMMARY|Test unit written' \
      "$build/$target.log" | head -n 20
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' \
      "$build/$target.log" || true
  fi
done
[ "$status" -eq 0 ] && echo "== no findings"
exit "$status"
