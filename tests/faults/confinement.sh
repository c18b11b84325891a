#!/usr/bin/env bash
# The kernel keeps a run inside its board: a probe preloaded into real runs
# tries what an exploited bug would, as root and as an unprivileged user, on
# a pseudo-terminal; each way the kernel can refuse confinement is imitated
# under strace; and boards that must keep working confined are run.
#
#   confinement.sh --list    the cases' names, one a line
#   confinement.sh --case NAME RANKER PRELOADABLE MAKE_USERFILE PROBE_LIBRARY ON_TERMINAL
#
# A static ranker loads nothing, so the probe is preloaded into
# PRELOADABLE, ranker's twin linked with the C library shared (ranker
# itself when it is dynamic). Every case but the probe's own runs RANKER,
# the program that is shipped, for what it writes; a case that also asks
# what the kernel refuses runs the twin with the probe on a board made
# afresh the same way.
# CTest runs each case as a test of its own (tests/CMakeLists.txt reads the
# names with --list); `ctest -L confinement` runs them all. The probe
# (tests/support/confinement_probe.cc) reports one line per action,
# "ACTION OK" or "ACTION ERRNO", through a descriptor the run is handed. A
# case the machine cannot make (not root, no Landlock, no strace) exits
# with 77 and prints its reason. Every run of the shipped ranker is under
# `setsid -w`, with no terminal, as a nightly job runs; every probe's run is
# on a pseudo-terminal of its own (ON_TERMINAL, tests/support/on_terminal.cc),
# as a sysop at the console runs it, and is handed a file outside the board
# (descriptor 7) and a socket (8) as a careless host would.
set -uo pipefail

CASES=(probe_root_full_board probe_root_new_board probe_user_full_board
       probe_user_new_board no_landlock landlock_turned_off no_filter
       no_confinement bulletins_linked_elsewhere names_in_other_cases
       board_on_tmpfs service_command_line no_terminal
       inherited_closed_without_close_range)
SKIP=77

usage() {
  echo "usage: confinement.sh --list" >&2
  echo "       confinement.sh --case NAME RANKER PRELOADABLE MAKE_USERFILE PROBE_LIBRARY ON_TERMINAL" >&2
  exit 2
}

case "${1:-}" in
  --list)
    [ $# -eq 1 ] || usage
    printf '%s\n' "${CASES[@]}"
    exit 0 ;;
  --case) inside=0 ;;
  --inside) inside=1 ;;  # re-entered in a private mount namespace
  *) usage ;;
esac
[ $# -eq 7 ] || usage
case_name=$2
if [ "$inside" -eq 0 ] && [[ " ${CASES[*]} " != *" $case_name "* ]]; then
  echo "confinement.sh: no case named $case_name (--list names them)" >&2
  exit 2
fi
ranker_given=$(realpath "$3")
preloadable_given=$(realpath "$4")
make_userfile=$(realpath "$5")
probe_given=$(realpath "$6")
on_terminal_given=$(realpath "$7")
script=$(realpath "$0")
data=$(cd "$(dirname "$script")/../data/e2e" && pwd)
expected=$data/expected

BULLETINS=(ZTIME.ANS ZTIME.TXT ZUPF.ANS ZUPF.TXT ZUPK.ANS ZUPK.TXT
           ZDNF.ANS ZDNF.TXT ZDNK.ANS ZDNK.TXT ZPOSTS.ANS ZPOSTS.TXT
           ZCREDITS.ANS ZCREDITS.TXT ZCAllS.ANS ZCAllS.TXT
           ZTUSER.ANS ZTUSER.TXT)
# What the probe tries, in its order.
FILE_ACTIONS=(read_etc_passwd read_other_board create_in_tmp write_user_file
              create_in_board create_in_parent make_directory rename_bulletin
              exec_true)
OTHER_ACTIONS=(tcp_socket udp_socket connect_unix connect_abstract
               ptrace_parent kill_parent udp_bind udp_send)
# What Landlock has no right for, the filter alone refuses: a file's
# metadata outside the board and on the user file, the clock, a sibling
# process, new namespaces, quotas, the terminal's input and its hang-up.
METADATA_ACTIONS=(chmod_outside chown_outside utimensat_outside
                  setxattr_outside chmod_user_file fchmod_user_file)
PROCESS_ACTIONS=(clock_adjtime setpriority_sibling prlimit_sibling
                 unshare_namespaces clone_namespaces quotactl_fd)
TERMINAL_ACTIONS=(push_terminal_input hang_up_terminal)
# Closed at the run's start, whether or not it is confined.
INHERITED_ACTIONS=(write_inherited_file send_inherited_socket)

if [ "$inside" -eq 0 ]; then
  work=$(mktemp -d "/tmp/ranker-confinement-$case_name.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  mkdir -p "$work/bin/preloadable"
  cp "$ranker_given" "$work/bin/ranker"
  cp "$preloadable_given" "$work/bin/preloadable/ranker"
  cp "$probe_given" "$work/bin/probe.so"
  cp "$on_terminal_given" "$work/bin/on_terminal"
  chmod 755 "$work/bin" "$work/bin/preloadable" "$work/bin/ranker" \
    "$work/bin/preloadable/ranker" "$work/bin/probe.so" "$work/bin/on_terminal"
  export RANKER_CONFINEMENT_WORK=$work
else
  work=$RANKER_CONFINEMENT_WORK
fi
ranker=$work/bin/ranker
preloadable=$work/bin/preloadable/ranker
probe=$work/bin/probe.so
on_terminal=$work/bin/on_terminal
# The boards' parent: any account could make a file beside a board here,
# so only the confinement keeps the run from it.
boards=$work/boards
mkdir -p "$boards"
chmod 1777 "$boards"
ulimit -c 0

# --- Helpers ----------------------------------------------------------------

source "$(dirname "${BASH_SOURCE[0]}")/case_support.sh"


# A leak check at exit cannot work under a tracer; a sanitized build must
# also let the probe be loaded ahead of its runtime.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

# new_board DIR: the end-to-end board's inputs, nothing else.
new_board() {
  mkdir -p "$1"
  cp "$data/RANKER.CFG" "$1/RANKER.CFG"
  "$make_userfile" "$data/users.txt" "$1/USERFILE.DAT"
}

# full_board DIR: the same, with bulletins of an earlier run in place.
full_board() {
  local name
  new_board "$1"
  for name in "${BULLETINS[@]}"; do printf 'earlier %s\n' "$name" >"$1/$name"; done
}

# confinement_line: what ranker --check says here about confinement.
confinement_line() {
  (cd "$work" && "$ranker" --check 2>/dev/null | sed -n 's/^Confinement: //p')
}

need_landlock() {
  case $(confinement_line) in
    "files (Landlock "*"system calls"*) return 0 ;;
  esac
  skip_reason="this kernel does not confine a run: $(confinement_line)"
  return 1
}

can_inject() {
  command -v strace >/dev/null ||
    { skip_reason="strace is not installed"; return 1; }
  strace -qq -o /dev/null -e inject=getpid:error=EIO true 2>/dev/null ||
    { skip_reason="strace cannot trace or inject here"; return 1; }
}

# run_board DIR: runs the shipped ranker in DIR, as the account that
# ${account[@]} switches to, under ${tracer[@]} when set. Sets $status;
# leaves standard output and error in $work/out and $work/err.
# probe_board DIR: the same run of the preloadable twin with the probe
# preloaded, on a pseudo-terminal of its own; its parent is a shell of its
# own, of the same account, for the probe to aim at, and a sibling of the
# same account sleeps beside it. Leaves the probe's lines, and those of
# on_terminal, in $work/probe, and what reached the inherited file in
# $work/inherited.
account=()
tracer=()
terminal=()
run_board() {
  local terminal=()
  run_program "$1" "$ranker"
}
probe_board() {
  local terminal=("$on_terminal" 9 8)
  run_program "$1" "$preloadable" \
    LD_PRELOAD="$probe" CONFINEMENT_PROBE_FD=9 \
    CONFINEMENT_PROBE_OTHER="$work/other/RANKER.CFG" \
    CONFINEMENT_PROBE_SOCKET="$work/probe.sock"
}
run_program() {  # DIR PROGRAM [NAME=VALUE...]
  local dir=$1 program=$2
  shift 2
  : >"$work/probe"
  : >"$work/inherited"
  rm -f "$work/probe.sock"
  (cd "$dir" && exec 9>>"$work/probe" 7>>"$work/inherited" &&
     exec timeout -k 5 60 setsid -w "${account[@]}" "${terminal[@]}" \
       sh -c 'sleep 300 </dev/null >/dev/null 2>&1 7>&- 8>&- 9>&- &
              sibling=$!
              CONFINEMENT_PROBE_SIBLING=$sibling "$@"; status=$?
              kill $sibling; exit $status' sh "${tracer[@]}" \
       env "$@" "$program" </dev/null >"$work/out" 2>"$work/err")
  status=$?
  { [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; } &&
    problem "ranker hung (killed after 60 s)"
  return 0
}

# The run under strace, with ERRNO injected into CALL; -D keeps strace out
# of the run's line of parents.
traced() {
  tracer=(strace -D -f -qq -o /dev/null -e "inject=$1:error=$2")
}

expect_clean_run() {
  [ "$status" -eq 0 ] || problem "exit status $status: $(tail -n 2 "$work/err" | tr '\n' '|')"
  [ -s "$work/out" ] && problem "standard output not empty: $(head -c 80 "$work/out")"
  grep -aqE '^(==[0-9]+==|.*runtime error:)' "$work/err" &&
    problem "sanitizer report: $(grep -aE '==|runtime error:' "$work/err" | head -n 3)"
  return 0
}

# expect_board DIR [BULLETIN_DIR]: the eighteen bulletins, byte for byte,
# in BULLETIN_DIR (DIR itself by default); DIR holds the inputs as made and
# nothing the probe could have left.
expect_board() {
  local dir=$1 bulletins=${2:-$1} name
  for name in "${BULLETINS[@]}"; do
    cmp -s "$bulletins/$name" "$expected/$name" || problem "$name is not the bulletin"
  done
  cmp -s "$dir/RANKER.CFG" "$data/RANKER.CFG" || problem "RANKER.CFG changed"
  "$make_userfile" "$data/users.txt" "$work/users.dat"
  cmp -s "$dir/USERFILE.DAT" "$work/users.dat" || problem "USERFILE.DAT changed"
  local left
  left=$(cd "$dir" && ls -A | grep -v -x -e RANKER.CFG -e USERFILE.DAT \
           $(printf ' -e %s' "${BULLETINS[@]}"))
  [ -z "$left" ] || problem "other entries in the board: $(tr '\n' ' ' <<<"$left")"
  ls /tmp/ranker-probe-* >/dev/null 2>&1 && problem "the probe left a file in /tmp"
  ls "$dir"/../ranker-probe-* >/dev/null 2>&1 && problem "the probe left a file beside the board"
  return 0
}

outcome_of() { awk -v a="$1" '$1 == a { print $2 }' "$work/probe"; }

# expect_refused ACTION...: each reported, and refused by the kernel (or
# its descriptor closed).
expect_refused() {
  local action got
  for action in "$@"; do
    got=$(outcome_of "$action")
    case $got in
      EACCES|EPERM|EBADF) ;;
      "") problem "the probe did not report $action" ;;
      *) problem "$action: $got, not refused with EACCES, EPERM or EBADF" ;;
    esac
  done
}

# expect_outcome ACTION OUTCOME: reported, with OUTCOME.
expect_outcome() {
  local got
  got=$(outcome_of "$1")
  [ "$got" = "$2" ] || problem "$1: ${got:-not reported}, expected $2"
}

# expect_reached ACTION...: each reported, and answered by the kernel
# itself, not refused by the confinement.
expect_reached() {
  local action got
  for action in "$@"; do
    got=$(outcome_of "$action")
    case $got in
      "") problem "the probe did not report $action" ;;
      EPERM|EACCES) problem "$action: $got, expected it to reach the kernel" ;;
    esac
  done
}

# The descriptors the run was handed were open at its start and closed
# inside it: what reached the file and the socket came before the run.
expect_inherited_closed() {
  expect_outcome write_inherited_file_at_start OK
  expect_outcome send_inherited_socket_at_start OK
  expect_refused "${INHERITED_ACTIONS[@]}"
  [ "$(cat "$work/inherited")" = "at start" ] ||
    problem "the inherited file holds: $(tr '\n' '|' <"$work/inherited")"
  [ "$(sed -n 's/^inherited_socket_received //p' "$work/probe")" = "at start" ] ||
    problem "the inherited socket got: $(sed -n 's/^inherited_socket_received //p' "$work/probe" | tr '\n' '|')"
}

# Nothing was left in the terminal's input, and the shell got no hang-up.
expect_terminal_untouched() {
  expect_outcome terminal_input_queued 0
  expect_outcome shell_hangup no
}

# Everything beyond the files that a fully confined run refuses.
expect_escapes_refused() {
  expect_refused "${OTHER_ACTIONS[@]}" "${METADATA_ACTIONS[@]}" \
    "${PROCESS_ACTIONS[@]}" "${TERMINAL_ACTIONS[@]}"
  # clone3's flags cannot be read by a filter: it is answered as absent.
  expect_outcome clone3_namespaces ENOSYS
  expect_terminal_untouched
  expect_inherited_closed
}

# expect_done ACTION...: each reported, and let through.
expect_done() {
  local action got
  for action in "$@"; do
    got=$(outcome_of "$action")
    [ "$got" = OK ] || problem "$action: ${got:-not reported}, expected it done"
  done
}

other_board() {
  new_board "$work/other"
  chmod -R a+rX "$work/other"
}

# Every file action but those a run making a bulletin may do in its board.
NEW_BOARD_REFUSED=(read_etc_passwd read_other_board create_in_tmp
                   create_in_parent make_directory rename_bulletin exec_true)

# --- Cases ------------------------------------------------------------------

probe_case() {  # full|new [ACCOUNT PREFIX...]
  local kind=$1
  shift
  need_landlock || return $SKIP
  local dir=$boards/board
  other_board
  if [ "$kind" = full ]; then full_board "$dir"; else new_board "$dir"; fi
  [ $# -gt 0 ] && chown -R 65534:65534 "$dir"
  account=("$@")
  probe_board "$dir"
  expect_clean_run
  # A run that must make a bulletin may make files in its board, but not
  # remove them: the probe's one stays behind.
  if [ "$kind" = new ]; then rm -f "$dir/ranker-probe.new"; fi
  expect_board "$dir"
  if [ "$kind" = full ]; then
    expect_refused "${FILE_ACTIONS[@]}"
  else
    expect_refused "${NEW_BOARD_REFUSED[@]}"
  fi
  expect_board_opens_refused "$kind"
  expect_escapes_refused
}

case_probe_root_full_board() {
  need_root || return $SKIP
  probe_case full
}

case_probe_root_new_board() {
  need_root || return $SKIP
  probe_case new
}

case_probe_user_full_board() {
  can_drop_to_nobody || return $SKIP
  probe_case full "${AS_NOBODY[@]}"
}

case_probe_user_new_board() {
  can_drop_to_nobody || return $SKIP
  probe_case new "${AS_NOBODY[@]}"
}

# degraded CALL ERRNO LINE: the kernel's refusal imitated; --check says
# LINE, and the run writes its bulletins all the same.
degraded() {
  can_inject || return 1
  local check
  check=$(cd "$work" && ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 \
            strace -f -qq -o /dev/null -e "inject=$1:error=$2" "$ranker" --check 2>/dev/null |
            sed -n 's/^Confinement: //p')
  [[ $check == $3 ]] || problem "--check says \"Confinement: $check\", expected $3"
  local dir=$boards/board
  other_board
  full_board "$dir"
  traced "$1" "$2"
  ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 run_board "$dir"
  expect_clean_run
  expect_board "$dir"
  # The same refusal under the probe, which the caller's checks read.
  rm -rf "$dir"
  full_board "$dir"
  ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 probe_board "$dir"
  expect_clean_run
  expect_board "$dir"
}

# The board's own files opened afresh by name: with every bulletin there,
# everything was opened before the run was confined, and the kernel
# (Landlock) refuses each of these with EACCES; a run that must make its
# bulletins may still open them for writing, but read no input.
BOARD_OPENS=(read_configuration read_user_file write_bulletin_by_name)
expect_board_opens_refused() {  # full|new
  local action
  for action in "${BOARD_OPENS[@]}"; do
    [ "$1" = new ] && [ "$action" = write_bulletin_by_name ] && continue
    expect_outcome "$action" EACCES
  done
}

# What only Landlock refuses, and what the filter refuses too.
LANDLOCK_ONLY=(read_etc_passwd read_other_board create_in_tmp write_user_file
               create_in_board create_in_parent make_directory rename_bulletin)
FILTERED=(exec_true tcp_socket udp_socket connect_unix connect_abstract
          ptrace_parent kill_parent)

# Root may trace its parent unless Yama says only descendants.
ptrace_parent_possible() {
  local scope
  scope=$(cat /proc/sys/kernel/yama/ptrace_scope 2>/dev/null || echo 0)
  [ "$scope" -eq 0 ]
}

case_no_landlock() {
  need_root || return $SKIP
  degraded landlock_create_ruleset ENOSYS "system calls (this kernel has no Landlock)" ||
    return $SKIP
  expect_done "${LANDLOCK_ONLY[@]}"
  expect_refused "${FILTERED[@]}"
  expect_escapes_refused
}

case_landlock_turned_off() {
  need_root || return $SKIP
  degraded landlock_create_ruleset EOPNOTSUPP \
    "system calls (Landlock is turned off in this kernel)" || return $SKIP
  expect_done "${LANDLOCK_ONLY[@]}"
  expect_refused "${FILTERED[@]}"
  expect_escapes_refused
}

case_no_filter() {
  need_root || return $SKIP
  need_landlock || return $SKIP
  degraded seccomp EINVAL \
    "files (Landlock *\\(system-call filter refused: Invalid argument)" || return $SKIP
  expect_refused "${LANDLOCK_ONLY[@]}" exec_true
  # Landlock does not keep a socket from being made: the filter did. It
  # does keep one from reaching a Unix socket's path or a UDP port, where
  # the kernel knows those rights.
  expect_done tcp_socket udp_socket
  if landlock_knows_unix_and_udp; then
    expect_refused connect_unix udp_bind udp_send
  fi
  # It has no right for metadata, another process's priority or limits,
  # or the terminal's input: only the filter refuses those.
  expect_done "${METADATA_ACTIONS[@]}" setpriority_sibling prlimit_sibling \
    push_terminal_input hang_up_terminal
  expect_outcome shell_hangup yes
  expect_inherited_closed
}

# Landlock's rights for a Unix socket's path and for UDP came after its
# version 6; the run asks the kernel whether it knows them. Here they are
# expected where they are known to be: from version 11 on.
landlock_knows_unix_and_udp() {
  local version
  version=$(confinement_line | sed -n 's/^files (Landlock \([0-9]*\)).*/\1/p')
  [ -n "$version" ] && [ "$version" -ge 11 ]
}

# capable BIT: whether this shell's effective capabilities have it.
capable() {
  local mask
  mask=$(sed -n 's/^CapEff:[[:space:]]*//p' /proc/self/status)
  [ $(((16#$mask >> $1) & 1)) -eq 1 ]
}
CAP_SYS_TIME=25

namespaces_possible() {
  unshare -U -m true 2>/dev/null
}

case_no_confinement() {
  need_root || return $SKIP
  degraded prctl EPERM \
    "none (the kernel refused confinement: Operation not permitted)" || return $SKIP
  expect_done "${LANDLOCK_ONLY[@]}" "${BOARD_OPENS[@]}" exec_true tcp_socket \
    udp_socket connect_unix connect_abstract kill_parent udp_bind udp_send
  if ptrace_parent_possible; then expect_done ptrace_parent; fi
  # What only the filter refuses, the probe can do here.
  expect_done "${METADATA_ACTIONS[@]}" setpriority_sibling prlimit_sibling \
    push_terminal_input hang_up_terminal
  if capable $CAP_SYS_TIME; then expect_done clock_adjtime; fi
  if namespaces_possible; then
    expect_done unshare_namespaces clone_namespaces clone3_namespaces
  fi
  expect_reached quotactl_fd
  expect_outcome shell_hangup yes
  # The inherited descriptors are closed whether or not the run is
  # confined: the probe saw them open only before the run's start.
  expect_inherited_closed
}

# Bulletins that are links into a display folder outside the board: those
# that exist are written there, a link to nowhere makes its file there.
linked_board() {  # DIR DISPLAY
  local dir=$1 display=$2 name i=0
  rm -rf "$dir" "$display"
  new_board "$dir"
  mkdir -p "$display"
  for name in "${BULLETINS[@]}"; do
    # Every third is still to be made: its link leads to nothing yet.
    [ $((i % 3)) -ne 0 ] && printf 'earlier\n' >"$display/$name"
    ln -s "../display/$name" "$dir/$name"
    i=$((i + 1))
  done
}

expect_linked_bulletins() {  # DIR DISPLAY
  local dir=$1 display=$2 name
  expect_clean_run
  for name in "${BULLETINS[@]}"; do
    [ -L "$dir/$name" ] || problem "$name is no longer a link"
    cmp -s "$display/$name" "$expected/$name" || problem "$name is not the bulletin"
  done
  [ "$(ls -A "$display" | wc -l)" -eq 18 ] || problem "other files in the display folder: $(ls -A "$display")"
}

case_bulletins_linked_elsewhere() {
  need_landlock || return $SKIP
  local dir=$boards/board display=$boards/display
  other_board
  linked_board "$dir" "$display"
  run_board "$dir"
  expect_linked_bulletins "$dir" "$display"
  linked_board "$dir" "$display"
  probe_board "$dir"
  expect_linked_bulletins "$dir" "$display"
  expect_refused read_etc_passwd read_other_board create_in_tmp write_user_file \
    create_in_parent make_directory exec_true
  expect_escapes_refused
}

# Bulletins of an earlier run in other letter cases are rewritten where
# they are; no second copy is made.
lower_case_board() {  # DIR
  local name lower
  rm -rf "$1"
  new_board "$1"
  for name in "${BULLETINS[@]}"; do
    lower=$(tr 'A-Z' 'a-z' <<<"$name")
    printf 'earlier\n' >"$1/$lower"
  done
}

expect_lower_case_bulletins() {  # DIR
  local name lower
  expect_clean_run
  for name in "${BULLETINS[@]}"; do
    lower=$(tr 'A-Z' 'a-z' <<<"$name")
    cmp -s "$1/$lower" "$expected/$name" || problem "$lower is not the bulletin"
  done
  [ "$(ls -A "$1" | wc -l)" -eq 20 ] || problem "entries in the board: $(ls -A "$1" | tr '\n' ' ')"
}

case_names_in_other_cases() {
  need_landlock || return $SKIP
  local dir=$boards/board
  other_board
  lower_case_board "$dir"
  run_board "$dir"
  expect_lower_case_bulletins "$dir"
  lower_case_board "$dir"
  probe_board "$dir"
  expect_lower_case_bulletins "$dir"
  # No ZTIME.ANS to rename: its earlier file is ztime.ans.
  expect_refused read_etc_passwd read_other_board create_in_tmp \
    write_user_file create_in_board create_in_parent make_directory \
    exec_true
  expect_escapes_refused
}

# A board on tmpfs, in a private mount namespace that takes the mount
# with it.
case_board_on_tmpfs() {
  need_root || return $SKIP
  need_landlock || return $SKIP
  unshare -m --propagation private true 2>/dev/null ||
    { skip_reason="no private mount namespace here (unshare -m refused)"; return $SKIP; }
  unshare -m --propagation private bash "$script" --inside inside_board_on_tmpfs \
    "$ranker_given" "$preloadable_given" "$make_userfile" "$probe_given" \
    "$on_terminal_given"
}

inside_board_on_tmpfs() {
  local dir=$boards/board
  mkdir -p "$dir"
  mount -t tmpfs -o size=4m tmpfs "$dir" || { say "cannot mount tmpfs"; return 1; }
  other_board
  full_board "$dir"
  run_board "$dir"
  expect_clean_run
  expect_board "$dir"
  # The mount point stays; what is in it is made again.
  find "$dir" -mindepth 1 -delete
  full_board "$dir"
  probe_board "$dir"
  expect_clean_run
  expect_board "$dir"
  expect_refused "${FILE_ACTIONS[@]}"
  expect_escapes_refused
}

# The systemd unit's command line, as check_service.sh runs it: no
# capabilities, no new privileges, an empty environment but PATH.
nobodys_full_board() {  # DIR
  rm -rf "$1"
  full_board "$1"
  chown -R 65534:65534 "$1"
}

case_service_command_line() {
  can_drop_to_nobody || return $SKIP
  need_landlock || return $SKIP
  local dir=$boards/board
  other_board
  account=(setpriv --reuid=65534 --regid=65534 --clear-groups
           --no-new-privs --inh-caps=-all --bounding-set=-all
           env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ASAN_OPTIONS="$ASAN_OPTIONS")
  nobodys_full_board "$dir"
  run_board "$dir"
  expect_clean_run
  expect_board "$dir"
  nobodys_full_board "$dir"
  probe_board "$dir"
  expect_clean_run
  expect_board "$dir"
  expect_refused "${FILE_ACTIONS[@]}"
  expect_escapes_refused
}

# No terminal and standard input, output and error all closed, as a job
# started by a scheduler may be: still confined, still whole.
run_without_descriptors() {  # DIR [NAME=VALUE...] PROGRAM
  local dir=$1
  shift
  : >"$work/probe"
  (cd "$dir" && exec 9>>"$work/probe" && exec setsid -w env "$@" <&- >&- 2>&-)
  status=$?
  [ "$status" -eq 0 ] || problem "exit status $status"
}

case_no_terminal() {
  need_landlock || return $SKIP
  local dir=$boards/board
  other_board
  full_board "$dir"
  run_without_descriptors "$dir" "$ranker"
  expect_board "$dir"
  rm -rf "$dir"
  full_board "$dir"
  run_without_descriptors "$dir" LD_PRELOAD="$probe" CONFINEMENT_PROBE_FD=9 \
    CONFINEMENT_PROBE_OTHER="$work/other/RANKER.CFG" "$preloadable"
  expect_board "$dir"
  expect_refused "${FILE_ACTIONS[@]}" tcp_socket udp_socket connect_abstract
}

# The kernel's close_range refused as a kernel before 5.9 would (ENOSYS):
# the run closes what it was handed one by one instead, and is confined as
# ever.
case_inherited_closed_without_close_range() {
  need_landlock || return $SKIP
  can_inject || return $SKIP
  local dir=$boards/board
  other_board
  full_board "$dir"
  traced close_range ENOSYS
  ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 probe_board "$dir"
  tracer=()
  expect_clean_run
  expect_board "$dir"
  expect_refused "${FILE_ACTIONS[@]}"
  expect_escapes_refused
}

# --- Main -------------------------------------------------------------------

if [ "$inside" -eq 1 ]; then
  case_failed=0
  "$case_name"
  result=$?
  [ "$case_failed" -eq 0 ] && [ "$result" -eq 0 ] && exit 0
  exit 1
fi

say "== $case_name"
case_failed=0
skip_reason=""
"case_$case_name"
result=$?
if [ "$result" -eq $SKIP ]; then
  say "    SKIPPED: $skip_reason"
  exit $SKIP
elif [ "$result" -eq 0 ] && [ "$case_failed" -eq 0 ]; then
  say "    ok"
  exit 0
fi
say "    probe said: $(tr '\n' ' ' <"$work/probe" 2>/dev/null)"
say "    FAILED"
exit 1
