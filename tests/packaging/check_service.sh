#!/bin/sh
# check_service.sh UNIT_DIR BOARD_PARENT MAKE_USERFILE REFERENCE_BOARD SOURCE_DIR
#
# The installed ranker@.service and ranker@.timer (UNIT_DIR, usually
# /usr/lib/systemd/system): they pass `systemd-analyze verify`, keep their
# sandbox, score what doc/packaging.md says under `systemd-analyze security`, and the
# service writes a board's eighteen bulletins, byte for byte those of
# REFERENCE_BOARD, made from the demo board.
#
# No systemd runs on a build machine or in a container, so the service is
# not started by systemd here: its command line is run as systemd would run
# it, in the directory and as the account it names, with no terminal, no
# capabilities and no new privileges, in namespaces that make every file
# system read-only but the board, /tmp and /dev private and the network
# absent, and under strace, whose list of system calls must lie inside the
# unit's SystemCallFilter=. The board is made in BOARD_PARENT, which must be
# outside /tmp, /var/tmp and /home, as a real board would be. Run as root.
set -eu

fail() {
  echo "check_service: FAIL: $*" >&2
  exit 1
}
note() {
  echo "check_service: $*"
}

[ $# -eq 5 ] ||
  { echo "usage: check_service.sh UNIT_DIR BOARD_PARENT MAKE_USERFILE REFERENCE_BOARD SOURCE_DIR" >&2; exit 2; }
units=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
make_userfile=$3
reference=$4
packaging_doc=$5/doc/packaging.md
manual=$5/doc/ranker.1.in
[ "$(id -u)" -eq 0 ] || fail "must run as root (namespaces, other accounts)"
for tool in systemd-analyze systemd-escape unshare setpriv strace; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing"
done
service=$units/ranker@.service
[ -f "$service" ] && [ -f "$units/ranker@.timer" ] || fail "no ranker@ units in $units"

work=$(mktemp -d)
board=$(mktemp -d "$(cd "$2" && pwd)/service-board.XXXXXX")
display=
trap 'rm -rf "$work" "$board" ${display:+"$display"}' EXIT
chmod 755 "$board"
instance=$(systemd-escape --path "$board")
[ "$(systemd-escape --unescape --path "$instance")" = "$board" ] ||
  fail "the instance name $instance does not give back $board"

# --- The unit files ---------------------------------------------------------
note "systemd-analyze verify ranker@$instance.service and .timer"
if ! systemd-analyze verify "ranker@$instance.service" "ranker@$instance.timer" \
    >"$work/verify" 2>&1; then
  cat "$work/verify" >&2
  fail "systemd-analyze verify"
fi
[ ! -s "$work/verify" ] || { cat "$work/verify" >&2; fail "systemd-analyze verify had warnings"; }

# The lines the run below stands in for, and the rest of the sandbox: each
# must be in the installed service as it is written here.
for line in 'Type=oneshot' 'WorkingDirectory=%f' 'ReadWritePaths=%f' \
    'ProtectSystem=strict' 'ProtectHome=read-only' 'PrivateTmp=yes' \
    'PrivateDevices=yes' 'PrivateNetwork=yes' 'PrivateIPC=yes' \
    'RestrictAddressFamilies=none' 'NoNewPrivileges=yes' 'CapabilityBoundingSet=' \
    'ProtectHostname=yes' 'MemoryDenyWriteExecute=yes' 'UMask=0022'; do
  grep -qxF "$line" "$service" || fail "ranker@.service lacks $line"
done
! grep -q '^User=' "$service" || fail "ranker@.service names an account; the sysop sets it"
grep -qx 'OnCalendar=\*-\*-\* 04:30:00' "$units/ranker@.timer" ||
  fail "ranker@.timer does not run at 04:30"
grep -qx 'Persistent=true' "$units/ranker@.timer" || fail "ranker@.timer is not Persistent"
start=$(sed -n 's/^ExecStart=//p' "$service")
case $start in
  /*) [ -x "$start" ] || fail "the service starts $start, which is not there" ;;
  *) fail "ExecStart is not an absolute path: $start" ;;
esac

# --- systemd-analyze security, as shipped and with User= set -----------------
# The scores in doc/packaging.md, "rates the service A as shipped and B with User=".
stated=$(sed -n 's/.*rates the service \([0-9.]*\) as shipped and \([0-9.]*\) with .User=.*/\1 \2/p' "$packaging_doc")
[ -n "$stated" ] || fail "doc/packaging.md states no systemd-analyze security score"
root=$work/root
mkdir -p "$root/usr/lib/systemd/system" "$root/etc/systemd/system/ranker@.service.d"
cp "$service" "$units/ranker@.timer" "$root/usr/lib/systemd/system/"
exposure() {
  systemd-analyze security --offline=yes --root="$root" "ranker@$instance.service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p'
}
shipped=$(exposure)
# The manual page's account, bbs: the analysis needs no such account, and rates
# nobody as low as root.
printf '[Service]\nUser=bbs\nGroup=bbs\n' \
  >"$root/etc/systemd/system/ranker@.service.d/override.conf"
with_user=$(exposure)
note "systemd-analyze security: $shipped as shipped, $with_user with User="
[ "$shipped $with_user" = "$stated" ] ||
  fail "systemd-analyze security ($(systemd-analyze --version | head -n 1)) gives $shipped and $with_user, doc/packaging.md says $stated"

# --- The service's command line, run as the service is ------------------------
# sandboxRun USER GROUP LOG [FOLDER]: runs ExecStart in the board as systemd
# would, with strace's log in LOG (opened out here, where it can be
# written), and FOLDER writable too when given, as a drop-in's
# ReadWritePaths=FOLDER makes it; leaves $work/out, $work/err and $status.
sandboxRun() {
  status=0
  # strace opens the log anew, as the service's account.
  [ "$3" = /dev/null ] || { : >"$3" && chown "$1:$2" "$3"; }
  # shellcheck disable=SC2016
  (umask 022 && exec 3>"$3" && setsid -w unshare --mount --net --ipc --uts \
     --propagation private sh -eu -c '
    board=$1 user=$2 group=$3 start=$4 writable=$5
    # PrivateDevices=yes: a /dev of its own with only the harmless devices.
    devices=$(mktemp -d)
    for node in null zero full random urandom tty; do
      touch "$devices/$node"
      mount --bind "/dev/$node" "$devices/$node"
    done
    mount -t tmpfs -o mode=755 tmpfs /dev
    for node in null zero full random urandom tty; do
      touch "/dev/$node"
      mount --bind "$devices/$node" "/dev/$node"
    done
    # PrivateTmp=yes.
    mount -t tmpfs tmpfs /tmp
    mount -t tmpfs tmpfs /var/tmp
    # ProtectSystem=strict, ProtectHome=read-only: everything read-only...
    for point in $(awk "{ print \$5 }" /proc/self/mountinfo | sort -u); do
      case $point in /proc*|/sys*|/dev*|/tmp|/var/tmp) continue ;; esac
      mount -o remount,bind,ro "$point" 2>/dev/null || true
    done
    if touch /.ranker-sandbox 2>/dev/null; then
      rm -f /.ranker-sandbox
      echo "sandbox: / is still writable" >&2
      exit 99
    fi
    # ...but ReadWritePaths=%f.
    mount --bind "$board" "$board"
    mount -o remount,bind,rw "$board"
    if [ -n "$writable" ]; then
      mount --bind "$writable" "$writable"
      mount -o remount,bind,rw "$writable"
    fi
    cd "$board"
    exec setpriv --reuid="$user" --regid="$group" --clear-groups --no-new-privs \
      --inh-caps=-all --bounding-set=-all \
      env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      strace -qq -o /proc/self/fd/3 "$start"
  ' sandbox "$board" "$1" "$2" "$start" "${4:-}" </dev/null >"$work/out" 2>"$work/err") || status=$?
}

# freshBoard OWNER: the demo board, its files owned by OWNER.
freshBoard() {
  find "$board" -mindepth 1 -delete
  cp "$reference/RANKER.CFG" "$board/RANKER.CFG"
  "$make_userfile" "$source/examples/demo/users.txt" "$board/USERFILE.DAT"
  chown -R "$1" "$board"
}

expectBulletins() {  # WHO
  [ "$status" -eq 0 ] || { cat "$work/out" "$work/err" >&2; fail "$1: exit status $status"; }
  count=0
  for name in $(grep -v '^#' "$source/tests/data/bulletins.txt"); do
    cmp -s "$board/$name" "$reference/$name" ||
      fail "$1: $name is not the demo board's bulletin"
    count=$((count + 1))
  done
  [ "$(ls -A "$board" | wc -l)" -eq $((count + 2)) ] ||
    fail "$1: other files in the board: $(ls -A "$board")"
  [ ! -s "$work/out" ] || fail "$1: wrote to standard output: $(cat "$work/out")"
  grep -q 'Writing Top Users Bulletins' "$work/err" ||
    fail "$1: no progress text for the journal: $(cat "$work/err")"
  note "$1: $count bulletins written, as in the demo board"
}

note "ranker@$instance.service as User=nobody (uid 65534), in $board"
freshBoard 65534:65534
sandboxRun 65534 65534 "$work/strace.log"
expectBulletins "User=nobody"

# A bulletin linked into a display folder outside the board: as shipped
# the folder is read-only to the service, and the run stops there with
# 150; with the folder added by a drop-in's ReadWritePaths=, as the manual
# page shows it, the run writes it.
grep -A 3 -x '\[Service\]' "$manual" | grep -q '^ReadWritePaths=/' ||
  fail "the manual page shows no drop-in with ReadWritePaths= for a display folder"
freshBoard 65534:65534
display=$(mktemp -d "$(cd "$2" && pwd)/display.XXXXXX")
chown 65534:65534 "$display"
chmod 755 "$display"
# The link stays root's, as the sysop makes it with sudo: one of nobody's
# (uid 65534, the overflow id) is never followed, whoever runs.
ln -s "$display/ZTIME.ANS" "$board/ZTIME.ANS"
sandboxRun 65534 65534 /dev/null
[ "$status" -eq 150 ] ||
  fail "as shipped, a bulletin linked into $display: status $status, wanted 150 ($(cat "$work/err" | tail -n 1))"
[ ! -e "$display/ZTIME.ANS" ] || fail "as shipped, the service wrote into $display"
note "as shipped, a bulletin linked outside the board: refused with code 150"
sandboxRun 65534 65534 /dev/null "$display"
[ "$status" -eq 0 ] || { cat "$work/err" >&2; fail "with ReadWritePaths=$display: exit status $status"; }
cmp -s "$display/ZTIME.ANS" "$reference/ZTIME.ANS" ||
  fail "with ReadWritePaths=$display: the linked ZTIME.ANS is not the demo board's"
rm -rf "$display"
note "with the drop-in's ReadWritePaths=, the linked bulletin is written"

# The system calls of that run against SystemCallFilter=: the allowed sets,
# less the ~ denied ones, groups expanded by systemd-analyze itself.
expandFilter() {  # @group or call names
  for item in "$@"; do
    case $item in
      @*) systemd-analyze syscall-filter --no-pager "$item" |
            awk 'NR > 1 && $1 !~ /^#/ && NF { print $1 }' |
            while read -r member; do expandFilter "$member"; done ;;
      *) echo "$item" ;;
    esac
  done
}
: >"$work/allowed"
: >"$work/denied"
sed -n 's/^SystemCallFilter=//p' "$service" >"$work/filters"
[ -s "$work/filters" ] || fail "ranker@.service has no SystemCallFilter="
while read -r filter; do
  case $filter in
    '~'*) expandFilter ${filter#\~} >>"$work/denied" ;;
    *) expandFilter $filter >>"$work/allowed" ;;
  esac
done <"$work/filters"
sort -u "$work/allowed" -o "$work/allowed"
sort -u "$work/denied" -o "$work/denied"
comm -23 "$work/allowed" "$work/denied" >"$work/permitted"
sed -n 's/^\([a-z_0-9]*\)(.*/\1/p' "$work/strace.log" | sort -u >"$work/used"
[ -s "$work/used" ] || fail "strace saw no system call"
outside=$(comm -23 "$work/used" "$work/permitted" | tr '\n' ' ')
[ -z "$outside" ] || fail "system calls outside SystemCallFilter=: $outside"
note "$(wc -l <"$work/used") different system calls, all inside SystemCallFilter="
! grep -Eq '^(socket|socketpair)\(' "$work/strace.log" ||
  fail "the run opened a socket (RestrictAddressFamilies=none)"
! grep -q 'PROT_WRITE|PROT_EXEC' "$work/strace.log" ||
  fail "the run mapped memory writable and executable (MemoryDenyWriteExecute=yes)"

# Without User= the service runs as root with no capabilities: a board that
# root owns is written; one that another account owns is refused, code 5.
note "ranker@$instance.service as shipped (root, no capabilities)"
freshBoard 0:0
sandboxRun 0 0 /dev/null
expectBulletins "root without capabilities, root's board"
freshBoard 65534:65534
sandboxRun 0 0 /dev/null
[ "$status" -eq 5 ] ||
  fail "root without capabilities on another account's board: status $status, not 5"
grep -q '^Runtime error 005 at ' "$work/out" ||
  fail "root without capabilities: no report: $(cat "$work/out")"
note "root without capabilities on another account's board: refused with code 5"

note "all checks passed"
