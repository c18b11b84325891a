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
# The stop cases of tests/data/stop_cases.txt: one line each, the fields
# separated by " | " as there.
mapfile -t STOP_CASES < <(grep -v '^#' "$data/stop_cases.txt" | grep .)
CASES=(reference disk_full read_only read_only_user_file read_only_bulletin
       dev_full file_size_limit longer_old_bulletins no_file_handle
       user_file_grows user_file_shrinks control_bytes_in_names
       closed_standard_streams inherited_descriptors overlapping_runs
       overlapping_run_ended_by_a_break)
for stop_line in "${STOP_CASES[@]}"; do CASES+=("${stop_line%% | *}"); done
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
  --case)
    # One case, in a working directory of its own.
    inside=0 ;;
  --inside)
    # Re-entered in a private mount namespace to run one step of a case, in
    # the case's working directory: see in_namespace.
    inside=1 ;;
  *) usage ;;
esac
[ $# -ge 2 ] || usage
case_name=$2
shift 2
if [ "$inside" -eq 0 ] && [[ " ${CASES[*]} " != *" $case_name "* ]]; then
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

# --- Working directory, shared with the namespaced re-entries ---------------

if [ "$inside" -eq 0 ]; then
  work=$(mktemp -d "/tmp/ranker-faults-$case_name.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # Readable by the unprivileged user of the access cases.
  chmod 755 "$work"
  mkdir "$work/bin"
  cp "$ranker_given" "$work/bin/ranker"
  chmod 755 "$work/bin" "$work/bin/ranker"
  export RANKER_FAULTS_WORK=$work
else
  work=$RANKER_FAULTS_WORK
fi
ranker=$work/bin/ranker
ref=$work/reference
ulimit -c 0  # a signal that dumps core must not leave a file in a board

# --- Helpers ----------------------------------------------------------------

say() { printf '%s\n' "$*"; }
problem() { say "    FAIL: $*"; case_failed=1; }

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

need_root() {
  [ "$(id -u)" -eq 0 ] || { skip_reason="needs root"; return 1; }
}

# in_namespace CASE: runs the case again in a private mount namespace, so
# its mounts vanish with it.
in_namespace() {
  need_root || return $SKIP
  if ! unshare -m --propagation private true 2>/dev/null; then
    skip_reason="no private mount namespace here (unshare -m refused)"
    return $SKIP
  fi
  unshare -m --propagation private bash "$script" --inside "$1" \
    "$ranker_given" "$make_userfile" ${descriptor_probe:+"$descriptor_probe"}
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

# A tmpfs with room for the inputs and five bulletins (a bulletin is smaller
# than a page, and tmpfs counts whole pages): the sixth write, the plain
# bulletin of the third category, finds the disk full.
case_disk_full() { in_namespace disk_full_inside; }
disk_full_inside() {
  local dir=$work/full page total free
  mkdir -p "$dir"
  mount -t tmpfs -o size=4m,mode=755 tmpfs "$dir" ||
    { skip_reason="cannot mount a tmpfs"; return $SKIP; }
  new_board "$dir"
  printf 'OLD\r\n' >"$dir/ZTUSER.ANS"
  printf 'OLD\r\n' >"$dir/ZTUSER.TXT"
  read -r page total free < <(stat -f -c '%S %b %f' "$dir")
  mount -o remount,size=$(((total - free + 5) * page)) "$dir" ||
    { skip_reason="cannot resize the tmpfs"; return $SKIP; }
  local before
  before=$(snapshot "$dir")
  run_in "$dir"
  expect_status 101
  expect_report 101 0003:0038
  expect_diagnostic ZUPK.TXT
  expect_files "$dir" "$before" 5 ZUPK.TXT
}

# The same kind of tmpfs, read-only: the user file cannot be opened for
# reading and writing (150). With the user file bind-mounted from a
# writable place the run gets as far as the first bulletin (150 again).
case_read_only() { in_namespace read_only_inside; }
read_only_inside() {
  local dir=$work/ro before
  mkdir -p "$dir"
  mount -t tmpfs -o size=4m,mode=755 tmpfs "$dir" ||
    { skip_reason="cannot mount a tmpfs"; return $SKIP; }
  new_board "$dir"
  run_in "$dir"
  expect_clean_run
  mount -o remount,ro "$dir" ||
    { skip_reason="cannot remount the tmpfs read-only"; return $SKIP; }
  before=$(snapshot "$dir")
  run_in "$dir"
  expect_status 150
  expect_report 150 0002:0010
  expect_diagnostic USERFILE.DAT
  expect_files "$dir" "$before" 0

  new_board "$work/ro-users"
  mount --bind "$work/ro-users/USERFILE.DAT" "$dir/USERFILE.DAT" ||
    { say "    (bind mount refused: second half not run)"; return 0; }
  before=$(snapshot "$dir")
  run_in "$dir"
  expect_status 150
  expect_report 150 0003:0010
  expect_diagnostic ZTIME.ANS
  expect_files "$dir" "$before" 0
}

# An unprivileged user, as whom read-only files really are read-only.
AS_NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)
can_drop_to_nobody() {
  need_root || return 1
  command -v setpriv >/dev/null ||
    { skip_reason="setpriv is not installed"; return 1; }
  "${AS_NOBODY[@]}" true 2>/dev/null ||
    { skip_reason="setpriv cannot switch to uid 65534"; return 1; }
}

case_read_only_user_file() {
  can_drop_to_nobody || return $SKIP
  local dir=$work/nobody-users before
  new_board "$dir"
  chown -R 65534:65534 "$dir"
  chmod 444 "$dir/USERFILE.DAT"
  before=$(snapshot "$dir")
  run_in "$dir" "${AS_NOBODY[@]}"
  expect_status 5
  expect_report 005 0002:0010
  expect_diagnostic USERFILE.DAT
  expect_files "$dir" "$before" 0
}

case_read_only_bulletin() {
  can_drop_to_nobody || return $SKIP
  local dir=$work/nobody-bulletin before
  new_board "$dir"
  printf 'OLD\r\n' >"$dir/ZUPF.TXT"
  chown -R 65534:65534 "$dir"
  chmod 444 "$dir/ZUPF.TXT"
  before=$(snapshot "$dir")
  run_in "$dir" "${AS_NOBODY[@]}"
  expect_status 5
  expect_report 005 0003:0030
  expect_diagnostic ZUPF.TXT
  expect_files "$dir" "$before" 3
}

case_dev_full() {
  [ -c /dev/full ] || { skip_reason="no /dev/full"; return $SKIP; }
  local dir=$work/dev-full before
  new_board "$dir"
  ln -s /dev/full "$dir/ZUPK.ANS"
  before=$(snapshot "$dir")
  run_in "$dir"
  expect_status 101
  expect_report 101 0003:0018
  expect_diagnostic ZUPK.ANS
  expect_files "$dir" "$before" 4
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

# stop_setup DIR SETUP: does to the board in DIR what a stop case's setup
# says (tests/data/stop_cases.txt lists the words).
stop_setup() {
  local dir=$1 verb=${2%% *} argument=${2#* }
  case "$verb" in
    remove) rm -f "${dir:?}/$argument" ;;
    directory) rm -f "${dir:?}/$argument"; mkdir "$dir/$argument" ;;
    fifo) rm -f "${dir:?}/$argument"; mkfifo "$dir/$argument" ;;
    configuration) printf "$argument" >"$dir/RANKER.CFG" ;;
    grow_user_file) head -c "$argument" /dev/zero | tr '\0' p >>"$dir/USERFILE.DAT" ;;
    cut_user_file) truncate -s "$argument" "$dir/USERFILE.DAT" ;;
    *) problem "no such setup: $2"; return 1 ;;
  esac
}

# stop_case LINE: a line of the table of stop cases. The bulletins before
# the file named are new; every other file stays as it was.
stop_case() {
  local name setup code site file dir before new=0 bulletin
  IFS='|' read -r name setup code site file <<<"${1// | /|}"
  dir=$work/stop-$name
  new_board "$dir"
  stop_setup "$dir" "$setup" || return 1
  for bulletin in "${BULLETINS[@]}"; do
    [ "$bulletin" = "$file" ] && break
    new=$((new + 1))
  done
  [ "$new" -eq "${#BULLETINS[@]}" ] && new=0  # an input: nothing new
  before=$(snapshot "$dir")
  run_in "$dir"
  expect_status "$code"
  expect_report "$(printf %03d "$code")" "$site"
  expect_diagnostic "$file"
  expect_files "$dir" "$before" "$new"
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
  (cd "$dir" && close_inherited && ASAN_OPTIONS=detect_leaks=0 exec strace \
     -f -qq -o /dev/null -P ZTIME.ANS -e trace=write \
     -e inject=write:signal=SIGSTOP:when=1 "$ranker" \
     </dev/null >"$work/out-a" 2>"$work/err-a") &
  tracer=$!
  a=$(held_before_cut "$tracer" "$dir")
  if [ -z "$a" ]; then
    kill "$tracer" 2>/dev/null; wait "$tracer"
    skip_reason="strace could not hold the first run before its cut"
    return $SKIP
  fi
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

# --- Main -------------------------------------------------------------------

if [ "$inside" -eq 1 ]; then
  case_failed=0
  skip_reason=""
  "$case_name"
  result=$?
  [ "$result" -eq $SKIP ] && { say "$skip_reason" >"$work/skip-reason"; exit $SKIP; }
  [ "$case_failed" -eq 0 ] && [ "$result" -eq 0 ] && exit 0
  exit 1
fi

# run_case NAME: runs case_NAME and says how it went; returns 0 when it
# passed, $SKIP when the machine cannot make it and 1 when it failed.
run_case() {
  say "== $1"
  case_failed=0
  skip_reason=""
  rm -f "$work/skip-reason"
  local line result
  if declare -F "case_$1" >/dev/null; then
    "case_$1"
  else
    for line in "${STOP_CASES[@]}"; do
      [ "${line%% | *}" = "$1" ] && break
    done
    stop_case "$line"
  fi
  result=$?
  [ -z "$skip_reason" ] && [ -f "$work/skip-reason" ] &&
    skip_reason=$(cat "$work/skip-reason")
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
