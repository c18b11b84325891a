#!/usr/bin/env bash
# Real faults, no seam: the built ranker against a full disk, a read-only
# file system, refused access, /dev/full, too few file descriptors, a
# directory or a FIFO in a file's place, a user file that changes while it
# is read, names full of control bytes, and closed standard streams.
#
#   real_faults.sh --list                  the cases' names, one a line
#   real_faults.sh --case NAME RANKER MAKE_USERFILE [DESCRIPTOR_PROBE]
#
# CTest runs each case as a test of its own (tests/CMakeLists.txt reads the
# names with --list); `ctest -L real_faults` runs them all. A case works in
# a directory of its own, and every case but `reference` first makes the
# reference board there: a clean run of the demo board, whose bulletins the
# case compares with.
#
# Each case checks the exit status, the report on standard output, the
# diagnostic line on standard error and which files of the board changed.
# Most cases need root (mounts, a second user); a case the machine cannot
# make exits with 77 and prints its reason. Every run is under `setsid -w`,
# so there is no controlling terminal and the console text goes to standard
# error.
set -uo pipefail

data=$(cd "$(dirname "${BASH_SOURCE[0]}")/../data" && pwd)
CASES=(reference file_size_limit longer_old_bulletins no_file_handle
       user_file_grows user_file_shrinks control_bytes_in_names
       closed_standard_streams inherited_descriptors overlapping_runs
       overlapping_run_ended_by_a_break
       cut_that_keeps_failing fault_signals_between_write_and_cut
       fifo_bulletin_nobody_drains lease_never_given_up
       lease_taken_again_and_again check_under_a_read_lease
       stale_board_lock break_just_before_the_board_lock
       unreadable_board_two_runs two_boards_one_display_file
       input_renamed_away_meanwhile links_of_another_user failed_listing
       fifo_user_file_not_opened check_read_only_user_file
       link_put_in_place_before_the_open link_swapped_while_judged
       descriptor_limits landlock_rule_refused)
SKIP=77  # a case's status when the machine cannot make it

usage() {
  echo "usage: real_faults.sh --list" >&2
  echo "       real_faults.sh --case NAME RANKER MAKE_USERFILE [DESCRIPTOR_PROBE]" >&2
  exit 2
}

case "${1:-}" in
  --list)
    [ $# -eq 1 ] || usage
    printf '%s\n' "${CASES[@]}"
    exit 0 ;;
  --case) ;;
  *) usage ;;
esac
[ $# -ge 2 ] || usage
case_name=$2
shift 2
if [[ " ${CASES[*]} " != *" $case_name "* ]]; then
  echo "real_faults.sh: no case named $case_name (--list names them)" >&2
  exit 2
fi
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  usage
fi
ranker_given=$(realpath "$1")
make_userfile=$(realpath "$2")
descriptor_probe=${3:+$(realpath "$3")}

# A shell cannot open a descriptor close-on-exec: this closes every one
# above standard error in the shell it runs in. Run here, none of the
# caller's is kept; run in a subshell before exec, the program started
# gets only what its command line gives it.
close_inherited() {
  local fd
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-"
  done 2>/dev/null
  return 0
}
close_inherited
script=$(realpath "$0")
root=$(cd "$(dirname "$script")/../.." && pwd)
demo=$root/examples/demo

mapfile -t BULLETINS < <(grep -v '^#' "$data/bulletins.txt")

# --- Working directory -------------------------------------------------------

work=$(mktemp -d "/tmp/ranker-faults-$case_name.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Readable by the unprivileged user of the access cases.
chmod 755 "$work"
mkdir "$work/bin"
cp "$ranker_given" "$work/bin/ranker"
chmod 755 "$work/bin" "$work/bin/ranker"
ranker=$work/bin/ranker
ref=$work/reference
ulimit -c 0  # a signal that dumps core must not leave a file in a board

# --- Helpers ----------------------------------------------------------------

source "$(dirname "${BASH_SOURCE[0]}")/case_support.sh"

# new_board DIR [LISTING]: RANKER.CFG and USERFILE.DAT of the demo board.
new_board() {
  mkdir -p "$1"
  cp "$demo/RANKER.CFG" "$1/RANKER.CFG"
  "$make_userfile" "${2:-$demo/users.txt}" "$1/USERFILE.DAT"
}

# run_in DIR [PREFIX...]: runs ranker in DIR; sets $status, and leaves its
# standard output and error in $work/out and $work/err (outside the board).
# A run that does not end within a minute counts as a hang.
run_in() {
  local dir=$1
  shift
  (cd "$dir" && close_inherited && exec timeout -k 5 60 setsid -w "$@" "${program:-$ranker}" \
     </dev/null >"$work/out" 2>"$work/err")
  status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    problem "ranker hung (killed after 60 s)"
  fi
}

# One line per entry of DIR: name, type and content (or link target).
snapshot() {
  local dir=$1 name
  (cd "$dir" && for name in * .[!.]*; do
    [ -e "$name" ] || [ -L "$name" ] || continue
    if [ -L "$name" ]; then
      printf '%s link %s\n' "$name" "$(readlink "$name")"
    elif [ -f "$name" ]; then
      printf '%s file %s\n' "$name" "$(md5sum <"$name" | cut -d' ' -f1)"
    else
      printf '%s %s\n' "$name" "$(stat -c %F "$name" | tr ' ' _)"
    fi
  done)
}

entry() {
  local line
  line=$(awk -v n="$2" '$1 == n' <<<"$1")
  echo "${line:-$2 absent}"
}

# expect_status CODE
expect_status() {
  [ "$status" -eq "$1" ] || problem "exit status $status, expected $1"
}

# expect_report CODE SITE: standard output is the report and nothing else.
expect_report() {
  local want
  want=$(printf 'Runtime error %s at %s.\r\n_' "$1" "$2")
  local got
  got=$(cat "$work/out"; printf _)
  [ "$got" = "$want" ] ||
    problem "report \"$(cat -v "$work/out" | head -c 80)\", expected Runtime error $1 at $2."
}

# expect_diagnostic FILE: standard error names the file.
expect_diagnostic() {
  # Not anchored: without a terminal the console text shares standard
  # error, and the line follows the unfinished progress text.
  grep -aqF "ranker: $1: " "$work/err" ||
    problem "no diagnostic line for $1 on standard error: $(tail -n 2 "$work/err" | tr '\n' '|')"
}

expect_clean_run() {
  expect_status 0
  [ -s "$work/out" ] && problem "standard output not empty: $(head -c 80 "$work/out")"
  sanitizer_silence
}

sanitizer_silence() {
  grep -aqE '^(==[0-9]+==|.*runtime error:)' "$work/err" &&
    problem "sanitizer report: $(grep -aE '==|runtime error:' "$work/err" | head -n 3)"
}

# expect_files DIR BEFORE NEW [PARTIAL]: the first NEW bulletins, in output
# order, are the reference bulletins; PARTIAL, when named, is a regular file
# holding a beginning of its reference bulletin; every other entry of DIR,
# inputs included, is as BEFORE lists it.
expect_files() {
  local dir=$1 before=$2 new=$3 partial=${4:-} after name i=0
  after=$(snapshot "$dir")
  declare -A handled=()
  for name in "${BULLETINS[@]}"; do
    if [ "$i" -lt "$new" ]; then
      cmp -s "$dir/$name" "$ref/$name" || problem "$name is not the new bulletin"
      handled[$name]=1
    elif [ "$name" = "$partial" ]; then
      if [ ! -f "$dir/$name" ] || [ -L "$dir/$name" ]; then
        problem "$name, being written, is not a file"
      elif ! head -c "$(stat -c %s "$dir/$name")" "$ref/$name" |
             cmp -s - "$dir/$name"; then
        problem "$name, being written, is not a beginning of the bulletin"
      fi
      handled[$name]=1
    fi
    i=$((i + 1))
  done
  for name in $(printf '%s\n%s\n' "$before" "$after" | cut -d' ' -f1 | sort -u) \
              "${BULLETINS[@]}"; do
    [ -n "${handled[$name]:-}" ] && continue
    handled[$name]=1
    [ "$(entry "$after" "$name")" = "$(entry "$before" "$name")" ] ||
      problem "$name changed: $(entry "$before" "$name") -> $(entry "$after" "$name")"
  done
}


# --- Cases ------------------------------------------------------------------
# Each returns 0 when it passes, 1 when it fails and $SKIP (with
# $skip_reason) when the machine cannot make it.

case_reference() {
  new_board "$ref"
  run_in "$ref"
  expect_clean_run
  local name
  for name in "${BULLETINS[@]}"; do
    [ -s "$ref/$name" ] || problem "$name not written"
  done
}

# Too few file descriptors. The dynamic loader itself needs a free one, so
# the limit is lowered on the running process: its console output (standard
# error, here a FIFO kept full) holds it at the banner's first line while
# prlimit allows no more descriptors than it already has open.
case_no_file_handle() {
  command -v prlimit >/dev/null ||
    { skip_reason="prlimit is not installed"; return $SKIP; }
  local dir=$work/no-handle console=$work/console before pid filler i
  new_board "$dir"
  before=$(snapshot "$dir")
  mkfifo "$console"
  exec {hold}<>"$console"
  # Whole 64 KiB writes leave no partly filled page in the pipe that a
  # short write could still slip into.
  yes 'filling the console pipe' |
    dd bs=65536 iflag=fullblock status=none >&"$hold" &
  filler=$!
  # The pipe must be full before ranker starts, so that its very first
  # console write blocks, before it has opened anything. Full means the
  # filler is seen waiting in a write to its standard output on three
  # readings in a row, not caught once between two writes. The number of
  # the write call is taken from the filler, whatever the machine.
  local blocked=0 write_call=""
  for ((i = 0; i < 600 && blocked < 3; i++)); do
    read -r call first _ <"/proc/$filler/syscall" 2>/dev/null || call=""
    if [ "${first:-}" = 0x1 ] && [ -n "$call" ] &&
       { [ -z "$write_call" ] || [ "$call" = "$write_call" ]; }; then
      write_call=$call
      blocked=$((blocked + 1))
    else
      blocked=0
    fi
    sleep 0.01
  done
  if [ "$blocked" -lt 3 ]; then
    kill "$filler" 2>/dev/null
    exec {hold}>&-
    skip_reason="could not fill the console pipe"
    return $SKIP
  fi
  # A sanitized build's leak check at exit needs descriptors of its own.
  (cd "$dir" && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
     exec setsid "$ranker" </dev/null >"$work/out" 2>"$console" {hold}>&-) &
  pid=$!
  # Until ranker itself (not the shell before its exec) is seen blocked in
  # the write call on standard error, three readings in a row.
  blocked=0
  for ((i = 0; i < 600 && blocked < 3; i++)); do
    read -r call first _ <"/proc/$pid/syscall" 2>/dev/null || call=""
    if [ "$(readlink "/proc/$pid/exe")" = "$ranker" ] &&
       [ "$call" = "$write_call" ] && [ "${first:-}" = 0x2 ]; then
      blocked=$((blocked + 1))
    else
      blocked=0
    fi
    sleep 0.01
  done
  [ "$blocked" -eq 3 ] || i=600
  # A descriptor is refused when the lowest free one is at the limit.
  local lowest=0
  while [ -e "/proc/$pid/fd/$lowest" ]; do lowest=$((lowest + 1)); done
  if [ "$i" -eq 600 ] || ! prlimit --pid "$pid" --nofile="$lowest" 2>/dev/null; then
    kill "$filler" "$pid" 2>/dev/null
    exec {hold}>&-
    skip_reason="could not catch ranker waiting on its console"
    return $SKIP
  fi
  kill "$filler"
  wait "$filler" 2>/dev/null
  # The reader must not hold a writing end, or it would never see the end.
  cat <"$console" >"$work/err" {hold}>&- &
  local reader=$!
  exec {hold}>&-
  wait "$pid"
  status=$?
  wait "$reader"
  expect_status 4
  expect_report 004 0001:0010
  expect_diagnostic RANKER.CFG
  expect_files "$dir" "$before" 0
}

# A file-size limit (ulimit -f) below a bulletin's size: the write stores
# fewer bytes than it was given, as on a full disk (101), and the bulletin
# being written, longer before, holds only a beginning of the new one.
case_file_size_limit() {
  local dir=$work/file-size before
  new_board "$dir"
  head -c 3000 /dev/zero | tr '\0' X >"$dir/ZTIME.ANS"
  before=$(snapshot "$dir")
  run_in "$dir" bash -c 'ulimit -f 1 && exec "$0"'
  expect_status 101
  expect_report 101 0003:0018
  expect_diagnostic ZTIME.ANS
  expect_files "$dir" "$before" 0 ZTIME.ANS
}

# Bulletins of an earlier run, longer than the new ones: no byte of them
# survives a complete run.
case_longer_old_bulletins() {
  local dir=$work/longer name before
  new_board "$dir"
  for name in "${BULLETINS[@]}"; do
    head -c 5000 /dev/zero | tr '\0' X >"$dir/$name"
  done
  before=$(snapshot "$dir")
  run_in "$dir"
  expect_clean_run
  expect_files "$dir" "$before" 18
}

# Started with standard output or standard error closed: the user file
# must not take over that descriptor, or the report (stdout) or the
# diagnostic line (stderr) of its short last record would be written into
# it. The run stops with 100 and changes nothing.
case_closed_standard_streams() {
  local dir before closed
  for closed in output error; do
    dir=$work/closed-$closed
    new_board "$dir"
    head -c 500 /dev/zero >>"$dir/USERFILE.DAT"
    before=$(snapshot "$dir")
    if [ "$closed" = output ]; then
      (cd "$dir" && exec timeout -k 5 60 setsid -w "$ranker" \
         </dev/null >&- 2>"$work/err")
    else
      (cd "$dir" && exec timeout -k 5 60 setsid -w "$ranker" \
         </dev/null >"$work/out" 2>&-)
    fi
    status=$?
    say "    standard $closed closed: exit status $status"
    expect_status 100
    expect_files "$dir" "$before" 0
  done
}

# A user file of some thousand records changed by a writer while ranker
# reads it, several runs each: every run ends cleanly, with 0 and eighteen
# whole bulletins or with 100 and its report, whatever it met.
RACE_RUNS=12
big_listing() {
  local i
  for ((i = 0; i < 100; i++)); do grep -v '^#' "$demo/users.txt"; done
}
race_case() {
  local kind=$1 dir=$work/race-$1 writer runs=() r name
  mkdir -p "$dir"
  big_listing >"$work/big.txt"
  new_board "$dir" "$work/big.txt"
  cp "$dir/USERFILE.DAT" "$work/big.dat"
  local full
  full=$(stat -c %s "$work/big.dat")
  if [ "$kind" = grow ]; then
    (while :; do
       head -c 3144 "$work/big.dat" >>"$dir/USERFILE.DAT"  # three records
       head -c 500 "$work/big.dat" >>"$dir/USERFILE.DAT"   # ... and a part
       head -c 548 "$work/big.dat" >>"$dir/USERFILE.DAT"   # made whole
       [ "$(stat -c %s "$dir/USERFILE.DAT")" -gt $((full * 2)) ] &&
         truncate -s "$full" "$dir/USERFILE.DAT"
     done) &
  else
    (while :; do
       for ((r = full; r > 0; r -= 262147)); do truncate -s "$r" "$dir/USERFILE.DAT"; done
       cp "$work/big.dat" "$dir/USERFILE.DAT"
     done) &
  fi
  writer=$!
  for ((r = 0; r < RACE_RUNS; r++)); do
    rm -f "${dir:?}"/Z*
    run_in "$dir"
    runs+=("$status")
    sanitizer_silence
    case "$status" in
      0)
        [ -s "$work/out" ] && problem "run $r: standard output not empty"
        for name in "${BULLETINS[@]}"; do
          case "$name" in
            *.TXT) [ "$(grep -ac $'\r$' "$dir/$name")" -eq 15 ] ||
                     problem "run $r: $name is not fifteen lines" ;;
            *.ANS) [ "$(tail -c 7 "$dir/$name")" = $'\e[0;37m' ] ||
                     problem "run $r: $name does not end with the reset" ;;
          esac
        done ;;
      100)
        expect_report 100 0002:0028
        compgen -G "$dir/Z*" >/dev/null && problem "run $r: a bulletin after 100" ;;
      *) problem "run $r: exit status $status" ;;
    esac
  done
  kill "$writer"
  wait "$writer" 2>/dev/null
  say "    exit statuses of $RACE_RUNS runs: ${runs[*]}"
}
case_user_file_grows() { race_case grow; }
case_user_file_shrinks() { race_case shrink; }

# Names with escape sequences, a bell and carriage returns go into the
# bulletins byte for byte, and none of those bytes reaches the console.
case_control_bytes_in_names() {
  local dir=$work/control-names listing=$work/control.txt name
  local names=($'CLEAR\e[2J SCREEN' $'BELL\a\a RINGER' $'CR\r OVERWRITE'
               $'TITLE\e]0;OWNED\a ME' $'HOME\e[H\e[1;31m RED')
  : >"$listing"
  for name in "${names[@]}"; do
    printf '%s|100|5|5|5|5|5|5|5|5\n' "$name" >>"$listing"
  done
  new_board "$dir" "$listing"
  run_in "$dir"
  expect_clean_run
  for name in "${names[@]}"; do
    grep -aqF -- "$(printf '%-40s' "$name")" "$dir/ZTIME.TXT" ||
      problem "name $(printf %q "$name") not written unchanged"
  done
  grep -aq $'\e' "$work/err" && problem "an ESC reached the console"
  grep -aq $'\a' "$work/err" && problem "a BEL reached the console"
  grep -aq 'Finished!' "$work/err" || problem "no console text on standard error"
}

# --- Two runs at once -----------------------------------------------------------
# Run A is held between its write of ZTIME.ANS and the cut (strace stops it
# as its write of that file returns), and the user file is changed, so that
# run B writes other bulletins. B waits for A at the board's lock; a
# termination ends that wait. Either way no bulletin is of two runs.

# held_by_strace TRACER: waits until the ranker that strace (TRACER, its
# output in $work/held) runs is stopped by the SIGSTOP strace injected, and
# sets pid_a; held means stopped by the signal as strace reports it, since
# a traced run shows the same state at each of its calls' stops too. False,
# the tracer ended, when the run is never held so.
held_by_strace() {
  local tracer=$1 i state
  for ((i = 0; i < 3000; i++)); do
    pid_a=$(pgrep -P "$tracer" -x ranker)
    state=$(awk '{print $3}' "/proc/$pid_a/stat" 2>/dev/null)
    [ -n "$pid_a" ] && [ "$state" = t ] &&
      grep -q -- '--- stopped by SIGSTOP ---' "$work/held" 2>/dev/null && return 0
    sleep 0.01
  done
  kill "$tracer" 2>/dev/null; wait "$tracer"
  return 1
}

can_inject() {
  command -v strace >/dev/null || { skip_reason="strace is not installed"; return 1; }
  strace -qq -o /dev/null -e inject=getpid:error=EIO true 2>/dev/null ||
    { skip_reason="strace cannot trace here (ptrace refused)"; return 1; }
}


# The pid of the program that strace runs as `tracer`, once it is held
# between the write of ZTIME.ANS and its cut: the file begins with the new
# bulletin but still has its earlier length, and the program stays stopped
# over ten readings. Nothing when that is not seen.
held_before_cut() {
  local tracer=$1 dir=$2 i pid state seen=0 new_size
  new_size=$(stat -c %s "$ref/ZTIME.ANS")
  for ((i = 0; i < 3000 && seen < 10; i++)); do
    pid=$(pgrep -P "$tracer" -x ranker)
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)
    if [ -n "$pid" ] && [ "$state" = t ] &&
       [ "$(stat -c %s "$dir/ZTIME.ANS")" -eq 3000 ] &&
       head -c "$new_size" "$dir/ZTIME.ANS" | cmp -s - "$ref/ZTIME.ANS"; then
      seen=$((seen + 1))
    else
      seen=0
    fi
    sleep 0.01
  done
  [ "$seen" -eq 10 ] && echo "$pid"
}

# hold_first_run DIR SHOWN [PREFIX...]: starts a run in DIR (PREFIX before
# the program) that strace holds between the write of ZTIME.ANS, seen in
# the folder SHOWN, and its cut; its output goes to $work/out-a and
# err-a. Sets tracer and a, the held run's pid; false, the tracer ended
# and skip_reason set, when the run is not held so.
hold_first_run() {
  local dir=$1 shown=$2
  shift 2
  (cd "$dir" && close_inherited && ASAN_OPTIONS=detect_leaks=0 exec strace \
     -f -qq -o /dev/null -P ZTIME.ANS -e trace=write \
     -e inject=write:signal=SIGSTOP:when=1 "$@" "$ranker" \
     </dev/null >"$work/out-a" 2>"$work/err-a") &
  tracer=$!
  a=$(held_before_cut "$tracer" "$shown")
  [ -n "$a" ] && return 0
  kill "$tracer" 2>/dev/null; wait "$tracer"
  skip_reason="strace could not hold the first run before its cut"
  return 1
}

waits_for_lock() {
  local pid=$1 i
  for ((i = 0; i < 3000; i++)); do
    grep -q -- "-> FLOCK  ADVISORY  WRITE $pid " /proc/locks && return 0
    sleep 0.01
  done
  return 1
}

overlap_case() {
  local break_b=$1 dir=$work/overlap-$1 other=$work/overlap-$1-b tracer a b
  local status_a status_b expected name
  can_inject || return $SKIP
  grep -v '^#' "$demo/users.txt" | head -n 4 >"$work/few.txt"
  new_board "$other" "$work/few.txt"
  run_in "$other"
  expect_clean_run
  new_board "$dir"
  for name in "${BULLETINS[@]}"; do
    head -c 3000 /dev/zero | tr '\0' o >"$dir/$name"
  done
  hold_first_run "$dir" "$dir" || return $SKIP
  cp "$other/USERFILE.DAT" "$dir/USERFILE.DAT"
  (cd "$dir" && close_inherited && exec "$ranker" </dev/null >"$work/out-b" 2>"$work/err-b") &
  b=$!
  waits_for_lock "$b" || problem "the second run did not wait for the first"
  if [ "$break_b" = break ]; then
    kill -TERM "$b"
    wait "$b"; status_b=$?
    [ "$status_b" -eq 255 ] || problem "second run: exit status $status_b, expected 255"
    expected=$ref
  fi
  kill -CONT "$a"
  wait "$tracer"; status_a=$?
  [ "$status_a" -eq 0 ] || problem "first run: exit status $status_a"
  if [ "$break_b" != break ]; then
    wait "$b"; status_b=$?
    [ "$status_b" -eq 0 ] || problem "second run: exit status $status_b"
    expected=$other
  fi
  for name in "${BULLETINS[@]}"; do
    cmp -s "$dir/$name" "$expected/$name" || problem "$name is not the bulletin of the run that wrote last"
  done
}
case_overlapping_runs() { overlap_case wait; }
case_overlapping_run_ended_by_a_break() { overlap_case break; }

# Every program this script starts gets only its standard descriptors,
# even with one held open here as the filler's pipe is held above.
case_inherited_descriptors() {
  [ -n "$descriptor_probe" ] ||
    { skip_reason="no descriptor probe given"; return $SKIP; }
  local dir=$work/descriptors held
  mkdir -p "$dir"
  exec {held}</dev/null
  program=$descriptor_probe run_in "$dir"
  exec {held}<&-
  expect_status 0
  [ "$(cat "$work/out")" = "only descriptors 0, 1 and 2" ] ||
    problem "the probe was handed: $(tr '\n' '|' <"$work/out")"
}

# --- Where one safeguard meets another ------------------------------------------
# Each case below makes, on the real system, a condition where two of the
# run's safeguards meet: a cut that cannot be made, a signal from another
# process, a wait that nobody ends, a lock that is not shared, a name that
# moves, a link planted by another user, a listing that fails.

# A bulletin file of an earlier run: 3000 bytes, longer than any new one.
put_long_bulletins() {
  local name
  for name in "${BULLETINS[@]}"; do
    head -c 3000 /dev/zero | tr '\0' o >"$1/$name"
  done
}

# traced_in DIR STRACE_ARGUMENTS...: run_in under strace; the sanitizers'
# own signal handlers and leak check are left out, as a tracer needs.
traced_in() {
  local dir=$1
  shift
  ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0 \
    run_in "$dir" strace -f -qq -o /dev/null "$@"
}

# The file holds the reference bulletin and behind it NUL bytes only.
expect_new_then_nuls() {
  local file=$1 reference=$2 size
  size=$(stat -c %s "$reference")
  head -c "$size" "$file" | cmp -s - "$reference" ||
    problem "$(basename "$file") does not begin with the new bulletin"
  [ -z "$(tail -c +"$((size + 1))" "$file" | tr -d '\0')" ] ||
    problem "$(basename "$file") still holds bytes of the earlier run"
}

# A file system that cannot cut a file: every ftruncate fails (EIO). The
# earlier run's tail is overwritten with NUL bytes before the stop (162),
# and the diagnostic says so.
case_cut_that_keeps_failing() {
  can_inject || return $SKIP
  local dir=$work/cut-fails before
  new_board "$dir"
  put_long_bulletins "$dir"
  before=$(snapshot "$dir")
  traced_in "$dir" -e trace=ftruncate -e inject=ftruncate:error=EIO
  expect_status 162
  expect_report 162 0003:0020
  expect_diagnostic ZTIME.ANS
  grep -aq "overwritten with NUL bytes" "$work/err" ||
    problem "the diagnostic does not say what became of the file"
  expect_new_then_nuls "$dir/ZTIME.ANS" "$ref/ZTIME.ANS"
  local name
  for name in "${BULLETINS[@]:1}"; do
    [ "$(entry "$(snapshot "$dir")" "$name")" = "$(entry "$before" "$name")" ] ||
      problem "$name changed"
  done
}

# Fault signals sent by another process (a watchdog, timeout -s ABRT) as a
# bulletin's write returns: each is held to the cut, then ends the run.
case_fault_signals_between_write_and_cut() {
  can_inject || return $SKIP
  local signal number dir before
  for signal in ABRT SEGV BUS FPE ILL TRAP SYS; do
    number=$(kill -l "$signal")
    dir=$work/fault-$signal
    new_board "$dir"
    put_long_bulletins "$dir"
    before=$(snapshot "$dir")
    traced_in "$dir" -P ZTIME.ANS -e trace=write \
      -e inject=write:signal=SIG$signal:when=1
    say "    SIG$signal: exit status $status"
    expect_status $((128 + number))
    expect_files "$dir" "$before" 1
  done
}

# The pid of the running ranker started as `$1` once it holds `$2` (a
# name in its working directory) open, on three readings in a row.
holding_open() {
  local pid=$1 name=$2 seen=0 i
  for ((i = 0; i < 1000 && seen < 3; i++)); do
    if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "/$name\$"; then
      seen=$((seen + 1))
    else
      seen=0
    fi
    sleep 0.01
  done
  [ "$seen" -eq 3 ]
}

# ended_within PID SECONDS: waits for the background job PID to end; sets
# $status, or kills it and says so when it does not end in time.
ended_within() {
  local pid=$1 seconds=$2 i
  for ((i = 0; i < seconds * 20; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    problem "the run went on for more than $seconds s after the break"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid"
  status=$?
}

# start_ranker DIR [PREFIX...]: ranker in the background, with no
# terminal; its pid in $pid.
start_ranker() {
  local dir=$1
  shift
  (cd "$dir" && close_inherited && exec setsid "$@" "$ranker" </dev/null \
     >"$work/out" 2>"$work/err") &
  pid=$!
}

# A FIFO bulletin that a reader holds open but never drains: the write
# waits, not under held signals, and a termination ends it at once.
case_fifo_bulletin_nobody_drains() {
  local dir=$work/fifo-full before hold
  new_board "$dir"
  mkfifo "$dir/ZUPK.ANS"
  exec {hold}<>"$dir/ZUPK.ANS"
  dd if=/dev/zero of="$dir/ZUPK.ANS" bs=65536 count=1 oflag=nonblock \
     status=none 2>/dev/null
  before=$(snapshot "$dir")
  start_ranker "$dir"
  holding_open "$pid" ZUPK.ANS || problem "the run never opened ZUPK.ANS"
  sleep 0.3
  kill -TERM "$pid"
  ended_within "$pid" 5
  exec {hold}>&-
  expect_status 255
  expect_files "$dir" "$before" 4
}

# lease_holder FILE MODE: holds a kernel lease on FILE, as Samba or the NFS
# server does, and never lets go: "write" gives it up never (the kernel
# breaks it after lease-break-time), "again" gives it up when asked and at
# once takes it again, "read" is a read lease, which only an open for
# writing asks it to give up. Prints "leased" once held, "asked" each time
# it is asked. Run in the background: the job's pid is the holder's own.
lease_holder() {
  exec python3 - "$1" "$2" <<'PYTHON'
import fcntl, os, signal, sys, time
F_SETLEASE = 1024
name, mode = sys.argv[1], sys.argv[2]
kind = fcntl.F_RDLCK if mode == "read" else fcntl.F_WRLCK
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGIO])
fd = os.open(name, os.O_RDONLY)
fcntl.fcntl(fd, F_SETLEASE, kind)
print("leased", flush=True)
deadline = time.monotonic() + 150
while time.monotonic() < deadline:
    if signal.sigtimedwait([signal.SIGIO], 0.5) is None:
        continue
    print("asked", flush=True)
    if mode == "again":
        fcntl.fcntl(fd, F_SETLEASE, fcntl.F_UNLCK)
        while time.monotonic() < deadline:
            try:
                fcntl.fcntl(fd, F_SETLEASE, kind)
                break
            except OSError:
                time.sleep(0.0005)
PYTHON
}

# start_lease_holder FILE MODE: in the background, its output in
# $work/lease; returns once the lease is held, or with $SKIP.
start_lease_holder() {
  command -v python3 >/dev/null || { skip_reason="python3 is not installed"; return $SKIP; }
  lease_holder "$1" "$2" >"$work/lease" 2>&1 &
  holder=$!
  local i
  # A loaded machine can take seconds to start Python.
  for ((i = 0; i < 1000; i++)); do
    grep -q leased "$work/lease" && return 0
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.01
  done
  kill "$holder" 2>/dev/null
  skip_reason="no lease can be taken here: $(tr '\n' ' ' <"$work/lease")"
  return $SKIP
}

# A lease on the user file that its holder never gives up: after about 5 s
# the run says what it waits for, and a termination ends the wait at once
# (not the kernel's lease-break-time later).
case_lease_never_given_up() {
  need_root || return $SKIP
  local dir=$work/lease-kept before holder break_time
  break_time=$(cat /proc/sys/fs/lease-break-time 2>/dev/null || echo 0)
  [ "$break_time" -ge 10 ] ||
    { skip_reason="lease-break-time is $break_time s, too short to see the wait"; return $SKIP; }
  new_board "$dir"
  before=$(snapshot "$dir")
  start_lease_holder "$dir/USERFILE.DAT" write || return $SKIP
  start_ranker "$dir"
  # The line comes about 5 s into the wait; a run slow to start (a
  # sanitized build on a loaded machine) may reach its open late, so the
  # line is waited for well within the kernel's lease-break time.
  local i line="ranker: waiting for another process to give up its lease on USERFILE.DAT"
  for ((i = 0; i < 90; i++)); do
    grep -aqF "$line" "$work/err" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  local holding=yes
  kill -0 "$holder" 2>/dev/null || holding=no
  grep -aqF "$line" "$work/err" ||
    problem "after 9 s, no line says what the run waits for (the lease's holder still there: $holding; it said: $(tr '\n' ' ' <"$work/lease"); the run said: $(tail -c 300 "$work/err" | tr '\n' '|'))"
  kill -TERM "$pid"
  ended_within "$pid" 3
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  expect_status 255
  expect_files "$dir" "$before" 0
}

# A holder that takes its lease again each time it gives it up: the wait
# is bounded, and the run stops with 152 (not ready) naming the file.
# Between the holder's giving up and its taking again there is a moment
# with no lease, and a run that opens the file then rightly goes on; on a
# loaded machine the holder can be kept from its next call long enough.
# The case is made once more when that is what happened (the run was
# asked for and completed), so that the bound is what is tested.
case_lease_taken_again_and_again() {
  need_root || return $SKIP
  local dir=$work/lease-again before holder attempt
  for attempt in 1 2; do
    rm -rf "$dir"
    new_board "$dir"
    before=$(snapshot "$dir")
    start_lease_holder "$dir/USERFILE.DAT" again || return $SKIP
    start_ranker "$dir" timeout -k 5 100
    ended_within "$pid" 95
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    [ "$status" -eq 0 ] && grep -q asked "$work/lease" || break
    say "    attempt $attempt: the run opened the file in a moment with no lease"
  done
  expect_status 152
  expect_report 152 0002:0010
  expect_diagnostic USERFILE.DAT
  grep -aq "gave up after 60 s waiting for another process" "$work/err" ||
    problem "the diagnostic does not say what the run waited for"
  expect_files "$dir" "$before" 0
}

# ranker --check reads under a read lease without breaking it: it opens
# the inputs for reading only, and stamps no access time.
case_check_under_a_read_lease() {
  need_root || return $SKIP
  local dir=$work/check-lease before holder name
  new_board "$dir"
  touch -a -d '2001-01-01 00:00' "$dir/RANKER.CFG" "$dir/USERFILE.DAT"
  start_lease_holder "$dir/USERFILE.DAT" read || return $SKIP
  before=$(stat -c '%n %X' "$dir/RANKER.CFG" "$dir/USERFILE.DAT")
  (cd "$dir" && close_inherited && exec timeout -k 2 10 setsid "$ranker" --check \
     </dev/null >"$work/out" 2>"$work/err")
  status=$?
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  expect_status 0
  grep -q asked "$work/lease" && problem "--check broke the lease on USERFILE.DAT"
  grep -q "Outcome: a run would complete." "$work/out" ||
    problem "no outcome: $(tail -n 1 "$work/out")"
  [ "$(stat -c '%n %X' "$dir/RANKER.CFG" "$dir/USERFILE.DAT")" = "$before" ] ||
    problem "--check stamped an access time"
}

# ranker --check opens the user file for reading only, yet still predicts
# the run's 5 for a user file the run's user may not write.
case_check_read_only_user_file() {
  can_drop_to_nobody || return $SKIP
  local dir=$work/nobody-check before
  new_board "$dir"
  chown -R 65534:65534 "$dir"
  chmod 444 "$dir/USERFILE.DAT"
  before=$(snapshot "$dir")
  (cd "$dir" && close_inherited && exec timeout -k 2 10 setsid \
     "${AS_NOBODY[@]}" "$ranker" --check </dev/null >"$work/out" 2>"$work/err")
  status=$?
  expect_status 5
  expect_diagnostic USERFILE.DAT
  grep -q "Outcome: a run would stop here with code 5:" "$work/out" ||
    problem "no predicted stop: $(tail -n 2 "$work/out" | tr '\n' '|')"
  expect_files "$dir" "$before" 0
}

# A board lock held by a stale holder (a stopped run, a hung one; here this
# script, through a descriptor no ranker inherits): the run says what it
# waits for at 5 s, and gives up at 60 s, as its line says, stopping with
# 152 at its first bulletin. The times are real ones, from just before the
# run is started: the notice's line is looked for every 10 ms, and the
# run's end is the moment it is reaped.
case_stale_board_lock() {
  command -v flock >/dev/null || { skip_reason="flock is not installed"; return $SKIP; }
  local dir=$work/stale-lock before lock started noticed="" ended i
  local notice="ranker: waiting for the board lock held by another run"
  new_board "$dir"
  exec {lock}<"$dir"
  flock -x "$lock"
  before=$(snapshot "$dir")
  started=$EPOCHREALTIME
  start_ranker "$dir" timeout -k 5 100
  for ((i = 0; i < 1000; i++)); do
    if grep -aqF "$notice" "$work/err"; then noticed=$EPOCHREALTIME; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  wait "$pid"
  status=$?
  ended=$EPOCHREALTIME
  exec {lock}<&-
  if [ -z "$noticed" ]; then
    problem "no line says what the run waits for"
  else
    within_seconds "$started" "$noticed" 5.0 5.2 "the notice"
  fi
  within_seconds "$started" "$ended" 60.0 95.0 "the give-up"
  expect_status 152
  expect_report 152 0003:0010
  expect_diagnostic ZTIME.ANS
  grep -aq "gave up after 60 s waiting for the board lock held by another run" "$work/err" ||
    problem "the diagnostic does not say how long the run waited"
  expect_files "$dir" "$before" 0
}

# within_seconds FROM TO LOW HIGH WHAT: TO - FROM, two $EPOCHREALTIME
# values, is LOW s at least and HIGH s at most.
within_seconds() {
  local took
  took=$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }')
  if awk -v t="$took" -v low="$3" -v high="$4" 'BEGIN { exit !(t >= low && t <= high) }'; then
    say "    $5 at $took s"
  else
    problem "$5 came at $took s, not between $3 and $4 s"
  fi
}

# A break that comes just before the board lock is asked for (strace sends
# it as the directory's open returns) ends the wait for a held lock.
case_break_just_before_the_board_lock() {
  can_inject || return $SKIP
  command -v flock >/dev/null || { skip_reason="flock is not installed"; return $SKIP; }
  local dir=$work/break-lock before lock
  new_board "$dir"
  exec {lock}<"$dir"
  flock -x "$lock"
  before=$(snapshot "$dir")
  ASAN_OPTIONS=detect_leaks=0 run_in "$dir" timeout -k 2 10 strace -f -qq \
    -o /dev/null -P . -e trace=openat -e inject=openat:signal=SIGTERM:when=1
  exec {lock}<&-
  expect_status 255
  expect_files "$dir" "$before" 0
}

# shared_file_overlap FILE_DIR DIR_A DIR_B [PREFIX...]: run A in DIR_A is
# held by strace between its write of ZTIME.ANS and the cut; run B in
# DIR_B, of another user file, writes the same file, which lies in
# FILE_DIR. B must wait for A at that file's lock, and the file ends as B's
# bulletin, whole.
shared_file_overlap() {
  local file_dir=$1 dir=$2 other_dir=$3 tracer a b status_a status_b
  shift 3
  can_inject || return $SKIP
  grep -v '^#' "$demo/users.txt" | head -n 4 >"$work/few.txt"
  local other=$work/few-reference
  new_board "$other" "$work/few.txt"
  run_in "$other"
  expect_clean_run
  hold_first_run "$dir" "$file_dir" "$@" || return $SKIP
  cp "$other/USERFILE.DAT" "$other_dir/USERFILE.DAT"
  (cd "$other_dir" && close_inherited && exec "$@" "$ranker" </dev/null \
     >"$work/out-b" 2>"$work/err-b") &
  b=$!
  waits_for_lock "$b" || problem "the second run did not wait for the first"
  kill -CONT "$a"
  wait "$tracer"; status_a=$?
  wait "$b"; status_b=$?
  [ "$status_a" -eq 0 ] || problem "first run: exit status $status_a"
  [ "$status_b" -eq 0 ] || problem "second run: exit status $status_b"
  cmp -s "$other_dir/ZTIME.ANS" "$other/ZTIME.ANS" ||
    problem "ZTIME.ANS is not the bulletin of the run that wrote last"
}

# A board directory that can be written but not listed or opened (0333),
# so it has no board lock: each bulletin's own lock keeps two runs apart.
case_unreadable_board_two_runs() {
  can_drop_to_nobody || return $SKIP
  local dir=$work/unreadable
  new_board "$dir"
  put_long_bulletins "$dir"
  chown -R 65534:65534 "$dir"
  chmod 333 "$dir"
  shared_file_overlap "$dir" "$dir" "$dir" "${AS_NOBODY[@]}"
  chmod 755 "$dir"
}

# Two boards whose ZTIME.ANS links to one display file.
case_two_boards_one_display_file() {
  local shared=$work/display first=$work/board-one second=$work/board-two
  mkdir -p "$shared"
  head -c 3000 /dev/zero | tr '\0' o >"$shared/ZTIME.ANS"
  new_board "$first"
  new_board "$second"
  ln -s "$shared/ZTIME.ANS" "$first/ZTIME.ANS"
  ln -s "$shared/ZTIME.ANS" "$second/ZTIME.ANS"
  shared_file_overlap "$shared" "$first" "$second"
  [ -L "$second/ZTIME.ANS" ] || problem "the link was replaced"
}

# ZTIME.ANS is a hard link to the user file. strace stops the run as its
# open of ZTIME.ANS returns; the user file is renamed away meanwhile and
# back once the run has ended. The bulletin is still refused (5).
case_input_renamed_away_meanwhile() {
  can_inject || return $SKIP
  local dir=$work/renamed tracer pid_a users
  new_board "$dir"
  ln "$dir/USERFILE.DAT" "$dir/ZTIME.ANS"
  users=$(md5sum <"$dir/USERFILE.DAT")
  # Which openat of the run opens ZTIME.ANS, counted in a first traced run
  # (refused, it changes nothing): strace's -P cannot tell the bulletin
  # from the user file's reopen through /proc/self/fd.
  local which
  (cd "$dir" && close_inherited && ASAN_OPTIONS=detect_leaks=0 exec strace \
     -f -qq -o "$work/opens" -e trace=openat "$ranker" </dev/null \
     >/dev/null 2>&1)
  which=$(grep -n '"ZTIME.ANS"' "$work/opens" | head -n 1 | cut -d: -f1)
  [ -n "$which" ] ||
    { skip_reason="no open of ZTIME.ANS seen in a traced run"; return $SKIP; }
  (cd "$dir" && close_inherited && ASAN_OPTIONS=detect_leaks=0 exec strace \
     -f -qq -o "$work/held" -e trace=openat \
     -e inject=openat:signal=SIGSTOP:when="$which" "$ranker" \
     </dev/null >"$work/out" 2>"$work/err") &
  tracer=$!
  held_by_strace "$tracer" ||
    { skip_reason="strace could not hold the run at the bulletin's open"; return $SKIP; }
  mv "$dir/USERFILE.DAT" "$dir/USERFILE.AWAY"
  kill -CONT "$pid_a"
  wait "$tracer"; status=$?
  mv "$dir/USERFILE.AWAY" "$dir/USERFILE.DAT"
  expect_status 5
  expect_report 005 0003:0010
  expect_diagnostic ZTIME.ANS
  [ "$(md5sum <"$dir/USERFILE.DAT")" = "$users" ] ||
    problem "the user file was overwritten"
}

# Bulletin links planted by another user (nobody) in a root-owned board,
# one to a file elsewhere and one to nowhere: a root run follows neither,
# and stops with 5 naming the link; --check says the same. A link of the
# run's own user is followed.
case_links_of_another_user() {
  need_root || return $SKIP
  local dir=$work/planted victim=$work/victim before kind
  for kind in existing dangling; do
    rm -rf "$dir" "$victim"
    mkdir -p "$victim"
    new_board "$dir"
    if [ "$kind" = existing ]; then
      printf 'VICTIM\n' >"$victim/file"
    fi
    ln -s "$victim/file" "$dir/ZTIME.ANS"
    chown -h 65534:65534 "$dir/ZTIME.ANS"
    before=$(snapshot "$dir")
    run_in "$dir"
    say "    link to an $kind file: exit status $status"
    expect_status 5
    expect_report 005 0003:0010
    expect_diagnostic ZTIME.ANS
    grep -aq "symbolic link owned by user 65534" "$work/err" ||
      problem "the diagnostic does not name the link's owner"
    expect_files "$dir" "$before" 0
    if [ "$kind" = existing ]; then
      [ "$(cat "$victim/file")" = VICTIM ] || problem "the link's target was written"
    else
      [ -e "$victim/file" ] && problem "the link's target was created"
    fi
    (cd "$dir" && close_inherited && exec timeout -k 2 10 setsid "$ranker" --check \
       </dev/null >"$work/out" 2>"$work/err")
    status=$?
    expect_status 5
    grep -aq "symbolic link owned by user 65534" "$work/err" ||
      problem "--check does not say the link would be refused"
  done
  chown -h 0:0 "$dir/ZTIME.ANS"
  run_in "$dir"
  expect_clean_run
  cmp -s "$victim/file" "$ref/ZTIME.ANS" || problem "the run's own link was not followed"
}

# ZTIME.ANS of an earlier run is a plain file. strace stops the run at the
# last call it makes before it opens ZTIME.ANS for writing (counted in a
# first traced run), and meanwhile the file is replaced by a link of
# another user (nobody) to a file elsewhere. Landlock is kept away (as on a
# kernel without it), so nothing but the open itself can refuse the link:
# the run stops with 5 naming the link, and the link's target is not
# written.
case_link_put_in_place_before_the_open() {
  need_root || return $SKIP
  can_inject || return $SKIP
  local dir=$work/swapped victim=$work/victim/file tracer pid_a
  local no_landlock=(-e inject=landlock_create_ruleset:error=ENOSYS)
  new_board "$dir"
  run_in "$dir"
  expect_clean_run
  mkdir -p "$work/victim"
  printf 'VICTIM\n' >"$victim"
  # The call before the write's open: its name, and which of its kind.
  (cd "$dir" && close_inherited && ASAN_OPTIONS=detect_leaks=0 exec strace \
     -f -qq -o "$work/calls" "${no_landlock[@]}" "$ranker" </dev/null \
     >/dev/null 2>&1)
  local open_line before_line call which
  open_line=$(grep -n '"ZTIME.ANS", O_WRONLY' "$work/calls" | head -n 1 | cut -d: -f1)
  [ -n "$open_line" ] && [ "$open_line" -gt 1 ] ||
    { skip_reason="no open of ZTIME.ANS for writing seen in a traced run"; return $SKIP; }
  before_line=$(sed -n "$((open_line - 1))p" "$work/calls" | sed 's/^[0-9]* *//')
  call=${before_line%%(*}
  which=$(head -n $((open_line - 1)) "$work/calls" | sed 's/^[0-9]* *//' |
          grep -c "^$call(")
  say "    the call before the open: $call #$which"
  (cd "$dir" && close_inherited && ASAN_OPTIONS=detect_leaks=0 exec strace \
     -f -qq -o "$work/held" -e trace="$call",landlock_create_ruleset "${no_landlock[@]}" \
     -e inject="$call":signal=SIGSTOP:when="$which" "$ranker" \
     </dev/null >"$work/out" 2>"$work/err") &
  tracer=$!
  held_by_strace "$tracer" ||
    { skip_reason="strace could not hold the run before the bulletin's open"; return $SKIP; }
  rm "$dir/ZTIME.ANS"
  ln -s "$victim" "$dir/ZTIME.ANS"
  chown -h 65534:65534 "$dir/ZTIME.ANS"
  kill -CONT "$pid_a"
  wait "$tracer"; status=$?
  expect_status 5
  expect_report 005 0003:0010
  expect_diagnostic ZTIME.ANS
  grep -aq "symbolic link owned by user 65534" "$work/err" ||
    problem "the diagnostic does not name the link's owner"
  [ "$(cat "$victim")" = VICTIM ] || problem "the link's target was written"
}

# A bulletin's link of the board's own (root's) leads into a display
# folder. strace holds the run where it reads the link's target, and again
# where it opens that target; meanwhile the link is renamed away or removed
# and another user's link (nobody's) to a victim file put in its place.
# The link judged is the link followed: the run writes the display folder's
# file, and the victim is never written, with Landlock and without.
case_link_swapped_while_judged() {
  need_root || return $SKIP
  can_inject || return $SKIP
  local landlock hold swap dir display victim tracer pid_a hold_call
  for landlock in with without; do
    local no_landlock=()
    [ "$landlock" = without ] &&
      no_landlock=(-e inject=landlock_create_ruleset:error=ENOSYS)
    for hold in read_target open_target; do
      for swap in rename replace; do
        dir=$work/swap-$landlock-$hold-$swap
        display=$work/display-$landlock-$hold-$swap
        victim=$work/victim-$landlock-$hold-$swap
        new_board "$dir"
        mkdir -p "$display"
        printf 'VICTIM\n' >"$victim"
        printf 'EARLIER\n' >"$display/ZTIME.ANS"
        ln -s "$display/ZTIME.ANS" "$dir/ZTIME.ANS"
        if [ "$hold" = read_target ]; then
          hold_call=(-e trace=readlinkat -e inject=readlinkat:signal=SIGSTOP:when=1)
        else
          hold_call=(-P "$display/ZTIME.ANS" -e trace=openat
                     -e inject=openat:signal=SIGSTOP:when=1)
        fi
        (cd "$dir" && close_inherited && ASAN_OPTIONS=detect_leaks=0 exec strace \
           -f -qq -o "$work/held" "${hold_call[@]}" "${no_landlock[@]}" "$ranker" \
           </dev/null >"$work/out" 2>"$work/err") &
        tracer=$!
        held_by_strace "$tracer" ||
          { skip_reason="strace could not hold the run at its $hold"; return $SKIP; }
        if [ "$swap" = rename ]; then
          mv "$dir/ZTIME.ANS" "$dir/ZTIME.ANS.sysop"
        else
          rm "$dir/ZTIME.ANS"
        fi
        ln -s "$victim" "$dir/ZTIME.ANS"
        chown -h 65534:65534 "$dir/ZTIME.ANS"
        kill -CONT "$pid_a"
        wait "$tracer"; status=$?
        say "    $landlock Landlock, held at the $hold, link ${swap}d: exit status $status"
        expect_status 0
        [ "$(cat "$victim")" = VICTIM ] || problem "the other user's link was followed"
        cmp -s "$display/ZTIME.ANS" "$ref/ZTIME.ANS" ||
          problem "the judged link's target is not the new bulletin"
      done
    done
  done
}

# With RLIMIT_NOFILE at every value from 6 to 30, on a board of a first run
# and on one whose bulletins are all there: the confined run, the same run
# with the kernel refusing confinement and ranker --check end alike, and
# both runs leave the same bulletins. Descriptors held for the confinement
# cost the run none of its own.
case_descriptor_limits() {
  can_inject || return $SKIP
  local kind limit dir confined refused checked sum_confined sum_refused name
  for kind in first later; do
    for limit in $(seq 6 30); do
      for run in confined refused check; do
        dir=$work/limit-$kind-$limit-$run
        new_board "$dir"
        if [ "$kind" = later ]; then
          for name in "${BULLETINS[@]}"; do printf 'EARLIER\n' >"$dir/$name"; done
        fi
      done
      (cd "$work/limit-$kind-$limit-confined" && close_inherited && ulimit -n "$limit" &&
         ASAN_OPTIONS=detect_leaks=0 exec setsid -w "$ranker" </dev/null >/dev/null 2>&1)
      confined=$?
      (cd "$work/limit-$kind-$limit-refused" && close_inherited && ulimit -n "$limit" &&
         ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -o /dev/null \
           -e trace=prctl -e inject=prctl:error=EINVAL setsid -w "$ranker" \
           </dev/null >/dev/null 2>&1)
      refused=$?
      (cd "$work/limit-$kind-$limit-check" && close_inherited && ulimit -n "$limit" &&
         ASAN_OPTIONS=detect_leaks=0 exec setsid -w "$ranker" --check </dev/null >/dev/null 2>&1)
      checked=$?
      sum_confined=$(cd "$work/limit-$kind-$limit-confined" && cat "${BULLETINS[@]}" 2>/dev/null | md5sum)
      sum_refused=$(cd "$work/limit-$kind-$limit-refused" && cat "${BULLETINS[@]}" 2>/dev/null | md5sum)
      [ "$confined" -eq "$refused" ] && [ "$confined" -eq "$checked" ] ||
        problem "$kind run, limit $limit: confined $confined, unconfined $refused, --check $checked"
      [ "$sum_confined" = "$sum_refused" ] ||
        problem "$kind run, limit $limit: the confined and the unconfined run left different bulletins"
    done
    # Where nothing is short, the run completes.
    [ "$confined" -eq 0 ] || problem "$kind run, limit 30: exit status $confined"
  done
}

# landlock_add_rule refused (EINVAL, ENOMEM) at each of its calls, on a
# first run that makes its bulletins in the board and one through a link
# into a display folder: the ruleset is then not enforced, the run writes
# the same bulletins as unconfined, and --check names what was left out.
# On a later run, with every bulletin there, no rule is asked for at all.
case_landlock_rule_refused() {
  can_inject || return $SKIP
  local dir display calls when error name line
  dir=$work/rules-count
  display=$work/rules-count-display
  rule_board() {
    rm -rf "$1" "$2"
    new_board "$1"
    mkdir -p "$2"
    ln -s "$2/ZTIME.ANS" "$1/ZTIME.ANS"
  }
  rule_board "$dir" "$display"
  (cd "$dir" && close_inherited && ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq \
     -o "$work/calls" -e trace=landlock_add_rule,landlock_restrict_self "$ranker" \
     </dev/null >/dev/null 2>&1)
  grep -q landlock_restrict_self "$work/calls" ||
    { skip_reason="this kernel does not confine a run with Landlock"; return $SKIP; }
  calls=$(grep -c landlock_add_rule "$work/calls")
  say "    a first run asks for $calls rules"
  [ "$calls" -ge 2 ] || problem "a first run asked for $calls rules, not one for each folder"
  for error in EINVAL ENOMEM; do
    for ((when = 1; when <= calls; when++)); do
      dir=$work/rules-$error-$when
      display=$dir-display
      rule_board "$dir" "$display"
      traced_in "$dir" -e trace=landlock_add_rule \
        -e inject=landlock_add_rule:error=$error:when=$when
      [ "$status" -eq 0 ] || problem "$error at rule $when: exit status $status"
      cmp -s "$display/ZTIME.ANS" "$ref/ZTIME.ANS" || problem "$error at rule $when: ZTIME.ANS not written"
      for name in "${BULLETINS[@]:1}"; do
        cmp -s "$dir/$name" "$ref/$name" || problem "$error at rule $when: $name not written"
      done
      rule_board "$dir" "$display"
      line=$(cd "$dir" && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null \
               -e trace=landlock_add_rule -e inject=landlock_add_rule:error=$error:when=$when \
               "$ranker" --check 2>/dev/null | sed -n 's/^Confinement: //p')
      [[ $line == *"files left out: the rule for "* ]] ||
        problem "$error at rule $when: --check says \"Confinement: $line\""
      [[ $line == "files "* ]] && problem "$error at rule $when: --check says files are confined"
    done
  done
  # A later run: every bulletin is opened before confining.
  dir=$work/rules-count
  (cd "$dir" && close_inherited && ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq \
     -o "$work/calls" -e trace=landlock_add_rule,landlock_restrict_self "$ranker" \
     </dev/null >/dev/null 2>&1)
  grep -q landlock_add_rule "$work/calls" &&
    problem "a later run asked for rules: $(grep landlock_add_rule "$work/calls" | head -n 2)"
  grep -q 'landlock_restrict_self.* = 0' "$work/calls" ||
    problem "a later run was not confined: $(cat "$work/calls")"
  return 0
}

# A listing of the directory that fails (EIO at getdents) is a failure:
# with only ranker.cfg there, the run stops with the device's 162, not 2;
# with only ztime.ans there, no second copy ZTIME.ANS is made.
case_failed_listing() {
  can_inject || return $SKIP
  local dir=$work/listing-config before
  new_board "$dir"
  mv "$dir/RANKER.CFG" "$dir/ranker.cfg"
  before=$(snapshot "$dir")
  traced_in "$dir" -e trace=getdents64,getdents -e inject=getdents64,getdents:error=EIO
  expect_status 162
  expect_report 162 0001:0010
  expect_diagnostic RANKER.CFG
  expect_files "$dir" "$before" 0

  dir=$work/listing-bulletin
  new_board "$dir"
  printf 'OLD\r\n' >"$dir/ztime.ans"
  before=$(snapshot "$dir")
  traced_in "$dir" -e trace=getdents64,getdents -e inject=getdents64,getdents:error=EIO
  expect_status 162
  expect_report 162 0003:0010
  expect_diagnostic ZTIME.ANS
  expect_files "$dir" "$before" 0
}

# A FIFO in the user file's place, with a reader waiting to open it: the
# run checks the type without opening the FIFO at all, so the reader
# still waits afterwards (an open for writing would have let it through).
case_fifo_user_file_not_opened() {
  local dir=$work/fifo-unopened before reader
  new_board "$dir"
  rm -f "$dir/USERFILE.DAT"
  mkfifo "$dir/USERFILE.DAT"
  timeout 30 cat "$dir/USERFILE.DAT" >/dev/null &
  reader=$!
  sleep 0.2
  before=$(snapshot "$dir")
  run_in "$dir"
  expect_status 5
  expect_report 005 0002:0010
  expect_diagnostic USERFILE.DAT
  expect_files "$dir" "$before" 0
  sleep 0.2
  kill -0 "$reader" 2>/dev/null || problem "the run opened the FIFO: its reader got through"
  kill "$reader" 2>/dev/null
  wait "$reader" 2>/dev/null
  return 0
}

# --- Main -------------------------------------------------------------------

# run_case NAME: runs case_NAME and says how it went; returns 0 when it
# passed, $SKIP when the machine cannot make it and 1 when it failed.
run_case() {
  say "== $1"
  case_failed=0
  skip_reason=""
  local result
  "case_$1"
  result=$?
  if [ "$result" -eq $SKIP ]; then
    say "    SKIPPED: $skip_reason"
    return $SKIP
  elif [ "$result" -eq 0 ] && [ "$case_failed" -eq 0 ]; then
    say "    ok"
    return 0
  fi
  say "    FAILED"
  return 1
}

if [ "$case_name" != reference ]; then
  run_case reference || { say "no reference run"; exit 1; }
fi
run_case "$case_name"
