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
# taskset, every output on /dev/null, warm cache. Every board runs against
# three baselines started the same way: `cat USERFILE.DAT`; the bare copy,
# a loop that only reads the user file through the ranker's buffer size
# (bench/read_loop.c); and the least program that does a run's I/O
# (bench/least_run.c). The ratio is the median of the pairs' ratios. Peak
# memory is each program's own peak resident set size (VmHWM), read at its
# exit in a traced run that is not timed. The console is measured in a
# UTF-8 locale (LC_ALL=C.UTF-8), the costlier case.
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
    measure_pair least_run read_loop >/dev/null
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

# bulletin_sizes BOARD: the least program's arguments, the sizes of the
# board's bulletins as the ranker writes them, in catalogue order.
bulletin_sizes() {
  local name
  for name in "${BULLETINS[@]}"; do
    stat -c %s "$DATA/$1/$name.ANS" "$DATA/$1/$name.TXT"
  done
}

# check_least_run BOARD: the least program is a fair baseline only while it
# makes the ranker's console writes and leaves the bulletins at the
# ranker's sizes. Sets LEAST_SIZES[BOARD].
check_least_run() {
  local dir=$DATA/$1 out=$DATA/console
  (cd "$dir" && setsid -w "$RANKER" </dev/null >/dev/null 2>"$out.ranker")
  LEAST_SIZES[$1]=$(bulletin_sizes "$1" | tr '\n' ' ')
  # shellcheck disable=SC2086
  (cd "$dir" && setsid -w "$BUILD/bench/least_run" ${LEAST_SIZES[$1]} \
    </dev/null >/dev/null 2>"$out.least")
  if ! cmp -s "$out.ranker" "$out.least"; then
    log "least_run's console writes differ from the ranker's on $1:"
    diff <(od -c "$out.ranker") <(od -c "$out.least") | head -20 >&2
    exit 1
  fi
  if [[ $(bulletin_sizes "$1" | tr '\n' ' ') != "${LEAST_SIZES[$1]}" ]]; then
    log "least_run changed the sizes of the bulletins on $1"
    exit 1
  fi
  rm -f "$out.ranker" "$out.least"
}

# measure NAME PAIRS -- A... -- B...: prints "msA msB rssA rssB ratio".
measure() {
  local dir=$DATA/$1 pairs=$2
  shift 2
  taskset -c "$CPU" "$BUILD/bench/measure_pair" "$dir" "$pairs" "$@" |
    awk '{ printf "%.3f %.3f %d %d %.3f\n", $1 * 1000, $2 * 1000, $3, $4, $5 }'
}

export LC_ALL=C.UTF-8
build
check_space
BOARDS=(small medium large rising)
declare -A USERS=([small]=$SMALL_USERS [medium]=$MEDIUM_USERS
  [large]=$LARGE_USERS [rising]=$RISING_USERS)
declare -A LABEL=([small]="1 MiB" [medium]="256 MiB" [large]="1 GiB"
  [rising]="rising, 64 MiB")
declare -A LEAST_SIZES
make_board small board "$SMALL_USERS"
make_board medium board "$MEDIUM_USERS"
make_board large board "$LARGE_USERS"
make_board rising rising "$RISING_USERS"
for board in "${BOARDS[@]}"; do check_least_run "$board"; done

# Every program timed runs from a copy made the same way just before: how
# an executable's file lies in the page cache changes its start. The same
# bytes as the linker wrote them start more slowly than as cp writes them,
# by about 5 % of a small board's run, for the ranker and least_run alike.
TIMED=$BUILD/bench/timed
rm -rf "$TIMED"
mkdir -p "$TIMED"
cp "$RANKER" "$TIMED/ranker"
cp "$(command -v cat)" "$TIMED/cat"
cp "$BUILD/bench/read_loop" "$BUILD/bench/least_run" "$TIMED/"
RANKER_TIMED=$TIMED/ranker
CAT=$TIMED/cat
BASELINES=(cat loop least)
# MS[board.baseline] and the like, one measure_pair call each.
declare -A MS BASE_MS RSS BASE_RSS RATIO
for board in "${BOARDS[@]}"; do
  case $board in
    small) pairs=$PAIRS_SMALL ;;
    large) pairs=$PAIRS_LARGE ;;
    *) pairs=$PAIRS_MEDIUM ;;
  esac
  for baseline in "${BASELINES[@]}"; do
    case $baseline in
      cat) command=("$CAT" USERFILE.DAT) ;;
      loop) command=("$TIMED/read_loop" USERFILE.DAT) ;;
      least) read -ra command <<<"$TIMED/least_run ${LEAST_SIZES[$board]}" ;;
    esac
    log "timing $board: $pairs pairs against $baseline"
    key=$board.$baseline
    read -r "MS[$key]" "BASE_MS[$key]" "RSS[$key]" "BASE_RSS[$key]" "RATIO[$key]" < <(
      measure "$board" "$pairs" -- "$RANKER_TIMED" -- "${command[@]}")
  done
done

MODEL=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "ranker $(basename "$RANKER") on $(nproc) x $MODEL, pinned to CPU $CPU," \
  "Linux $(uname -r), warm cache"
echo
echo "ms: medians of the ranker and of the baseline in the same pairs;" \
  "x: the median ratio of the pairs"
printf '%-15s %8s | %7s %7s %5s | %7s %7s %5s | %7s %7s %5s\n' "" "" \
  "ranker" cat x ranker "loop" x ranker least_run x
printf '%-15s %8s | %7s %7s %5s | %7s %7s %5s | %7s %7s %5s\n' board users \
  ms ms "" ms ms "" ms ms ""
for board in "${BOARDS[@]}"; do
  printf '%-15s %8d' "${LABEL[$board]}" "${USERS[$board]}"
  for baseline in "${BASELINES[@]}"; do
    key=$board.$baseline
    printf ' | %7.3f %7.3f %5s' "${MS[$key]}" "${BASE_MS[$key]}" "${RATIO[$key]}"
  done
  echo
done
echo
echo "peak RSS KiB, each program's own"
printf '%-15s %8s %8s %8s %9s\n' board ranker cat loop least_run
for board in "${BOARDS[@]}"; do
  printf '%-15s %8s %8s %8s %9s\n' "${LABEL[$board]}" "${RSS[$board.cat]}" \
    "${BASE_RSS[$board.cat]}" "${BASE_RSS[$board.loop]}" "${BASE_RSS[$board.least]}"
done
echo
echo "goals: 256 MiB and 1 GiB <= 1.05 x cat, aim 1.02 (now ${RATIO[medium.cat]}," \
  "${RATIO[large.cat]}); 1 MiB <= 1.05 x least_run, aim 1.00" \
  "(now ${RATIO[small.least]}); peak RSS flat," \
  "1 GiB - 1 MiB = $((${RSS[large.cat]} - ${RSS[small.cat]})) KiB"

if [[ $KEEP != 1 ]]; then
  rm -f "$DATA/large/USERFILE.DAT"
  log "removed the 1 GiB user file (RANKER_BENCH_KEEP=1 keeps it)"
fi
