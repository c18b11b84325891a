#!/usr/bin/env bash
# Times whole runs of the ranker on synthetic boards and prints a table.
#
#   bench/run.sh            build (Release, into build-bench/) if needed,
#                           generate the boards, measure, print the table
#
# Settings, all optional, from the environment:
#   RANKER_BENCH_BUILD   build directory           (default: build-bench)
#   RANKER_BENCH_DATA    where the boards are made (default: BUILD/data)
#   RANKER_BENCH_RANKER  the ranker binary to time (default: BUILD/ranker),
#                        so an older build can be timed by the same script
#   RANKER_BENCH_CPU     the one processor every run is pinned to
#                        (default: the last one this shell may use)
#   RANKER_BENCH_KEEP=1  keep the 1 GiB user file for the next run
#   RANKER_BENCH_QUICK=1 fewer repetitions, for a first look
#
# Every figure is a median of runs that alternate with a baseline in the
# same call (bench/measure_pair.cc), all pinned to one processor with
# taskset, every output on /dev/null, warm cache: the large boards against
# `cat USERFILE.DAT` started the same way, the small board against the
# least program that does its I/O (bench/least_run.c) and against
# /bin/true. The ratio is the median of the pairs' ratios. Peak memory is
# the child's maximum resident set size as wait4 reports it. The console
# is measured in a UTF-8 locale (LC_ALL=C.UTF-8), the costlier case.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${RANKER_BENCH_BUILD:-$ROOT/build-bench}
DATA=${RANKER_BENCH_DATA:-$BUILD/data}
RANKER=${RANKER_BENCH_RANKER:-$BUILD/ranker}
KEEP=${RANKER_BENCH_KEEP:-0}
QUICK=${RANKER_BENCH_QUICK:-0}
CPU=${RANKER_BENCH_CPU:-$(taskset -pc $$ | awk -F'[ ,-]' '{ print $NF }')}

RECORD_SIZE=1048
SMALL_USERS=1000                            # about 1 MiB
MEDIUM_USERS=$((256 * 1024 * 1024 / RECORD_SIZE))
LARGE_USERS=$((1024 * 1024 * 1024 / RECORD_SIZE + 1))
RISING_USERS=$((64 * 1024 * 1024 / RECORD_SIZE))
NEEDED_KIB=$(((LARGE_USERS + MEDIUM_USERS + RISING_USERS + SMALL_USERS) * RECORD_SIZE / 1024 + 65536))
BULLETINS=(ZTIME ZUPF ZUPK ZDNF ZDNK ZPOSTS ZCREDITS ZCAllS ZTUSER)

# Repetitions (pairs of runs) per measurement: more where a run is short.
if [[ $QUICK == 1 ]]; then
  PAIRS_SMALL=51 PAIRS_MEDIUM=5 PAIRS_LARGE=3
else
  PAIRS_SMALL=301 PAIRS_MEDIUM=15 PAIRS_LARGE=9
fi

log() { printf '%s\n' "$*" >&2; }

build() {
  if [[ ! -f $BUILD/CMakeCache.txt ]]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
      -DRANKER_TESTS=OFF -DRANKER_BENCHMARKS=ON >/dev/null
  fi
  cmake --build "$BUILD" --parallel --target ranker make_bench_users \
    measure_pair least_run >/dev/null
}

check_space() {
  mkdir -p "$DATA"
  local free_kib
  free_kib=$(df -Pk "$DATA" | awk 'NR == 2 { print $4 }')
  log "free space at $DATA: $((free_kib / 1024)) MiB, needed about $((NEEDED_KIB / 1024)) MiB"
  if ((free_kib < NEEDED_KIB)); then
    log "not enough free space for the boards; set RANKER_BENCH_DATA"
    exit 1
  fi
}

# make_board NAME KIND USERS: a board directory with its configuration and
# user file, made again only when the user file is missing or has the
# wrong size (the generator is deterministic).
make_board() {
  local dir=$DATA/$1 kind=$2 users=$3
  mkdir -p "$dir"
  printf 'BENCHMARK BOARD\r\n200\r\n10\r\n' >"$dir/RANKER.CFG"
  local want=$((users * RECORD_SIZE))
  if [[ ! -f $dir/USERFILE.DAT ]] || (($(stat -c %s "$dir/USERFILE.DAT") != want)); then
    log "generating $1 ($users users, $((want / 1024)) KiB)"
    "$BUILD/bench/make_bench_users" "$kind" "$users" "$dir/USERFILE.DAT"
  fi
}

# The least program's arguments: the sizes of the small board's bulletins
# as the ranker writes them, in catalogue order.
bulletin_sizes() {
  local name
  for name in "${BULLETINS[@]}"; do
    stat -c %s "$DATA/small/$name.ANS" "$DATA/small/$name.TXT"
  done
}

# The least program is a fair baseline only while it makes the ranker's
# console writes and leaves the bulletins at the ranker's sizes.
check_least_run() {
  local dir=$DATA/small out=$DATA/console
  (cd "$dir" && setsid -w "$RANKER" </dev/null >/dev/null 2>"$out.ranker")
  LEAST_SIZES=$(bulletin_sizes | tr '\n' ' ')
  # shellcheck disable=SC2086
  (cd "$dir" && setsid -w "$BUILD/bench/least_run" $LEAST_SIZES \
    </dev/null >/dev/null 2>"$out.least")
  if ! cmp -s "$out.ranker" "$out.least"; then
    log "least_run's console writes differ from the ranker's:"
    diff <(od -c "$out.ranker") <(od -c "$out.least") | head -20 >&2
    exit 1
  fi
  if [[ $(bulletin_sizes | tr '\n' ' ') != "$LEAST_SIZES" ]]; then
    log "least_run changed the sizes of the bulletins"
    exit 1
  fi
  rm -f "$out.ranker" "$out.least"
}

# measure NAME PAIRS -- A... -- B...: prints "msA msB rssA rssB ratio".
measure() {
  local dir=$DATA/$1 pairs=$2
  shift 2
  taskset -c "$CPU" "$BUILD/bench/measure_pair" "$dir" "$pairs" "$@" |
    awk '{ printf "%.3f %.3f %d %d %.2f\n", $1 * 1000, $2 * 1000, $3, $4, $5 }'
}

export LC_ALL=C.UTF-8
build
check_space
make_board small board "$SMALL_USERS"
make_board medium board "$MEDIUM_USERS"
make_board large board "$LARGE_USERS"
make_board rising rising "$RISING_USERS"
check_least_run

CAT=$(command -v cat)
TRUE=/bin/true
declare -A MS BASE_MS RSS RATIO
for board in medium large rising; do
  case $board in
    large) pairs=$PAIRS_LARGE ;;
    *) pairs=$PAIRS_MEDIUM ;;
  esac
  log "timing $board: $pairs pairs against cat"
  read -r MS[$board] BASE_MS[$board] RSS[$board] _ RATIO[$board] < <(
    measure "$board" "$pairs" -- "$RANKER" -- "$CAT" USERFILE.DAT)
done
log "timing the small board: $PAIRS_SMALL pairs against least_run"
# shellcheck disable=SC2086
read -r MS[least] BASE_MS[least] RSS[small] _ RATIO[least] < <(
  measure small "$PAIRS_SMALL" -- "$RANKER" -- "$BUILD/bench/least_run" $LEAST_SIZES)
log "timing the small board: $PAIRS_SMALL pairs against /bin/true"
read -r MS[true] BASE_MS[true] _ _ RATIO[true] < <(
  measure small "$PAIRS_SMALL" -- "$RANKER" -- "$TRUE")

MODEL=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "ranker $(basename "$RANKER") on $(nproc) x $MODEL, pinned to CPU $CPU," \
  "Linux $(uname -r), warm cache"
echo
printf '%-16s %8s %10s %-10s %9s %6s %12s\n' board users "ranker ms" baseline \
  "base ms" ratio "peak RSS KiB"
row() {  # row LABEL USERS KEY BASELINE RSS
  printf '%-16s %8d %10.3f %-10s %9.3f %6s %12s\n' "$1" "$2" "${MS[$3]}" "$4" \
    "${BASE_MS[$3]}" "${RATIO[$3]}" "$5"
}
row "1 MiB" "$SMALL_USERS" least least_run "${RSS[small]}"
row "1 MiB" "$SMALL_USERS" true /bin/true ""
row "256 MiB" "$MEDIUM_USERS" medium cat "${RSS[medium]}"
row "1 GiB" "$LARGE_USERS" large cat "${RSS[large]}"
row "rising, 64 MiB" "$RISING_USERS" rising cat "${RSS[rising]}"
echo
echo "goals: 256 MiB and 1 GiB <= 1.00 x cat, aim 0.95 (now ${RATIO[medium]}, ${RATIO[large]});" \
  "1 MiB <= 1.25 x least_run, aim 1.15 (now ${RATIO[least]});" \
  "peak RSS flat, 1 GiB - 1 MiB = $((RSS[large] - RSS[small])) KiB"

if [[ $KEEP != 1 ]]; then
  rm -f "$DATA/large/USERFILE.DAT"
  log "removed the 1 GiB user file (RANKER_BENCH_KEEP=1 keeps it)"
fi
