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
#   RANKER_BENCH_KEEP=1  keep the 1 GiB user file for the next run
#   RANKER_BENCH_QUICK=1 fewer repetitions, for a first look
#
# Every figure is the median of runs that alternate with a baseline in the
# same call (bench/measure_pair.cc): a warm-cache scan against
# `cat USERFILE.DAT > /dev/null`, a small board against /bin/true. Peak
# memory is the child's maximum resident set size as wait4 reports it.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${RANKER_BENCH_BUILD:-$ROOT/build-bench}
DATA=${RANKER_BENCH_DATA:-$BUILD/data}
RANKER=${RANKER_BENCH_RANKER:-$BUILD/ranker}
KEEP=${RANKER_BENCH_KEEP:-0}
QUICK=${RANKER_BENCH_QUICK:-0}

RECORD_SIZE=1048
SMALL_USERS=1000                            # about 1 MiB
MEDIUM_USERS=$((64 * 1024 * 1024 / RECORD_SIZE))
LARGE_USERS=$((1024 * 1024 * 1024 / RECORD_SIZE + 1))
NEEDED_KIB=$(((LARGE_USERS + 2 * MEDIUM_USERS + SMALL_USERS) * RECORD_SIZE / 1024 + 65536))

# Repetitions (pairs of runs) per measurement: more where a run is short.
if [[ $QUICK == 1 ]]; then
  PAIRS_SMALL=21 PAIRS_MEDIUM=5 PAIRS_LARGE=3 PAIRS_TRUE=51
else
  PAIRS_SMALL=51 PAIRS_MEDIUM=15 PAIRS_LARGE=7 PAIRS_TRUE=201
fi

log() { printf '%s\n' "$*" >&2; }

build() {
  if [[ ! -f $BUILD/CMakeCache.txt ]]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
      -DRANKER_TESTS=OFF -DRANKER_BENCHMARKS=ON >/dev/null
  fi
  cmake --build "$BUILD" --parallel --target ranker make_bench_users \
    measure_pair >/dev/null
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

# measure NAME PAIRS -- A... -- B...: prints "msA msB rssA rssB".
measure() {
  local dir=$DATA/$1 pairs=$2
  shift 2
  "$BUILD/bench/measure_pair" "$dir" "$pairs" "$@" |
    awk '{ printf "%.3f %.3f %d %d\n", $1 * 1000, $2 * 1000, $3, $4 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

build
check_space
make_board small board "$SMALL_USERS"
make_board medium board "$MEDIUM_USERS"
make_board large board "$LARGE_USERS"
make_board rising rising "$MEDIUM_USERS"

CAT=$(command -v cat)
TRUE=/bin/true
declare -A MS CAT_MS RSS
for board in small medium large rising; do
  case $board in
    small) pairs=$PAIRS_SMALL ;;
    large) pairs=$PAIRS_LARGE ;;
    *) pairs=$PAIRS_MEDIUM ;;
  esac
  log "timing $board: $pairs pairs against cat"
  read -r MS[$board] CAT_MS[$board] RSS[$board] _ < <(
    measure "$board" "$pairs" -- "$RANKER" -- "$CAT" USERFILE.DAT)
done
log "timing the small board: $PAIRS_TRUE pairs against /bin/true"
read -r SMALL_MS TRUE_MS _ _ < <(measure small "$PAIRS_TRUE" -- "$RANKER" -- "$TRUE")

CPU=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "ranker $(basename "$RANKER") on $(nproc) x $CPU, Linux $(uname -r), warm cache"
echo
printf '%-22s %9s %11s %9s %7s %12s\n' board users "ranker ms" "cat ms" ratio "peak RSS KiB"
for board in small medium large rising; do
  case $board in
    small) label="board, 1 MiB" users=$SMALL_USERS ;;
    medium) label="board, 64 MiB" users=$MEDIUM_USERS ;;
    large) label="board, 1 GiB" users=$LARGE_USERS ;;
    rising) label="rising, 64 MiB" users=$MEDIUM_USERS ;;
  esac
  printf '%-22s %9d %11.3f %9.3f %7s %12d\n' "$label" "$users" "${MS[$board]}" \
    "${CAT_MS[$board]}" "$(ratio "${MS[$board]}" "${CAT_MS[$board]}")" "${RSS[$board]}"
done
echo
printf '%-22s %9d %11.3f %9.3f %7s   (ms; the baseline is /bin/true)\n' \
  "small board vs true" "$SMALL_USERS" "$SMALL_MS" "$TRUE_MS" "$(ratio "$SMALL_MS" "$TRUE_MS")"
echo
echo "targets: 1 GiB ratio to cat <= 1.00 (now $(ratio "${MS[large]}" "${CAT_MS[large]}"));" \
  "peak RSS 1 GiB - 1 MiB <= 1024 KiB (now $((RSS[large] - RSS[small])) KiB);" \
  "small board <= 3.00 x /bin/true (now $(ratio "$SMALL_MS" "$TRUE_MS"))"

if [[ $KEEP != 1 ]]; then
  rm -f "$DATA/large/USERFILE.DAT"
  log "removed the 1 GiB user file (RANKER_BENCH_KEEP=1 keeps it)"
fi
