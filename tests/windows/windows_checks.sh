#!/usr/bin/env bash
# ranker.exe under wine, against the Linux build as the reference: the
# eighteen bulletins of the demo board byte for byte, the display
# with and without a console, a break while a write waits, the usage, and
# the ZIP package.
#
#   windows_checks.sh --list                 the cases' names, one a line
#   windows_checks.sh --case NAME WINDOWS_BUILD NATIVE_BUILD
#
# WINDOWS_BUILD is the cross build tree (ranker.exe, tests/hold_unshared.exe,
# the wine it was configured with); NATIVE_BUILD a Linux build tree with
# ranker and make_userfile. CTest runs each case as a test of its own
# (tests/CMakeLists.txt); scripts/windows.sh makes both builds and runs
# them. Wine runs in the caller's prefix (WINEPREFIX). A case the machine
# cannot make exits with 77 and says why.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
data=$source_dir/tests/data
SKIP=77

mapfile -t BULLETINS < <(grep -v '^#' "$data/bulletins.txt")
CASES=(demo lower_case_inputs eighteen_bulletins display_without_console
       bulletins_keep_their_letter_case display_on_console held_bulletin
       check_demo_board usage usage_slash_question version
       read_only_user_file read_only_bulletin contract_read_only
       linked_bulletin
       break_while_console_text_waits break_while_the_report_waits
       zip_contents zip_texts readme_for_windows)

usage() {
  echo "usage: windows_checks.sh --list" >&2
  echo "       windows_checks.sh --case NAME WINDOWS_BUILD NATIVE_BUILD" >&2
  exit 2
}

case "${1:-}" in
  --list)
    [ $# -eq 1 ] || usage
    printf '%s\n' "${CASES[@]}"
    exit 0 ;;
  --case) [ $# -eq 4 ] || usage ;;
  *) usage ;;
esac
case_name=$2
if [[ " ${CASES[*]} " != *" $case_name "* ]]; then
  echo "windows_checks.sh: no case named $case_name (--list names them)" >&2
  exit 2
fi
windows_build=$(realpath "$3")
native_build=$(realpath -m "$4")
exe=$windows_build/ranker.exe
native=$native_build/ranker
make_userfile=$native_build/make_userfile
wine=$(sed -n 's/^RANKER_WINE:FILEPATH=//p' "$windows_build/CMakeCache.txt")
if [ ! -x "$wine" ]; then
  echo "wine is not installed (package wine64)"
  exit $SKIP
fi
if [ ! -x "$native" ] || [ ! -x "$make_userfile" ]; then
  echo "no Linux reference build in $native_build (scripts/windows.sh makes one)"
  exit $SKIP
fi
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEDEBUG=-all

work=$(mktemp -d "/tmp/ranker-windows-$case_name.XXXXXX")
cleanup() {
  [ -d "$work/other-user/prefix" ] && WINEPREFIX=$work/other-user/prefix \
    "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
problem() { echo "    FAIL: $*"; failed=1; }

# --- Boards and runs ----------------------------------------------------------

# demo_board DIR: the demo's RANKER.CFG and USERFILE.DAT.
demo_board() {
  mkdir -p "$1"
  cp "$source_dir/examples/demo/RANKER.CFG" "$1/RANKER.CFG"
  "$make_userfile" "$source_dir/examples/demo/users.txt" "$1/USERFILE.DAT"
}

# A program run under wine or natively with no terminal, so that both show
# the console on standard error: setsid drops the controlling terminal.
# Leaves DIR.out, DIR.err and DIR.status beside the board DIR.
run_in() {
  local dir=$1
  shift
  local status=0
  (cd "$dir" && setsid --wait "$@" </dev/null >"$dir.out" 2>"$dir.err") ||
    status=$?
  echo "$status" >"$dir.status"
}
run_windows() { run_in "$1" "$wine" "$exe"; }
run_native() { LC_ALL=C run_in "$1" "$native"; }

# The demo board run by ranker.exe, in $work/demo-windows, for the cases
# that compare with its bulletins.
windows_demo() {
  demo=$work/demo-windows
  demo_board "$demo"
  run_windows "$demo"
  [ "$(cat "$demo.status")" = 0 ] || problem "the demo board: status $(cat "$demo.status")"
}

# crlf_only FILE: every line ends in CR LF, the last one too, and no CR
# stands anywhere else.
crlf_only() {
  local lines
  lines=$(wc -l <"$1")
  [ "$lines" -gt 0 ] && [ "$(grep -c $'\r$' "$1")" -eq "$lines" ] &&
    [ "$(tr -cd '\r' <"$1" | wc -c)" -eq "$lines" ] &&
    [ -z "$(tail -c 1 "$1" | tr -d '\n')" ]
}

# same_as_linux NAME MAKER STATUS: the reference and ranker.exe on two
# copies of a board (the demo board, then MAKER run on its directory) give
# STATUS, the same standard output and the same files.
same_as_linux() {
  local name=$1 board_maker=$2 expected_status=$3
  linux=$work/$name-linux windows=$work/$name-windows
  demo_board "$linux"
  demo_board "$windows"
  "$board_maker" "$linux"
  "$board_maker" "$windows"
  run_native "$linux"
  run_windows "$windows"
  if [ "$(cat "$linux.status")" != "$expected_status" ] ||
     [ "$(cat "$windows.status")" != "$expected_status" ]; then
    problem "status: Linux $(cat "$linux.status"), Windows $(cat "$windows.status"), wanted $expected_status"
  fi
  cmp -s "$linux.out" "$windows.out" ||
    problem "standard output differs: $(od -c "$windows.out" | head -3)"
  diff -r "$linux" "$windows" >/dev/null ||
    problem "the files differ: $(diff -r "$linux" "$windows" | head -5)"
}

unchanged() { :; }
lower_case_names() {
  mv "$1/RANKER.CFG" "$1/ranker.cfg"
  mv "$1/USERFILE.DAT" "$1/userfile.dat"
}

# --- The demo board and its display -------------------------------------------

case_demo() { same_as_linux demo unchanged 0; }
case_lower_case_inputs() { same_as_linux lower-case lower_case_names 0; }

case_eighteen_bulletins() {
  windows_demo
  local listed
  listed=$(cd "$demo" && ls -1 -- *.ANS *.TXT 2>/dev/null | sort)
  [ "$listed" = "$(printf '%s\n' "${BULLETINS[@]}" | sort)" ] ||
    problem "the bulletins are not the eighteen: $(echo "$listed" | tr '\n' ' ')"
}

# With no console, the display goes to standard error as plain text, with
# Windows line ends; the same bytes as the Linux build's otherwise.
case_display_without_console() {
  same_as_linux display unchanged 0
  [ -s "$windows.err" ] || problem "nothing on standard error"
  tr -d '\r' <"$windows.err" | cmp -s - "$linux.err" ||
    problem "the display differs from the Linux build's"
  [ "$(tr -cd '\r' <"$windows.err" | wc -c)" -eq "$(wc -l <"$windows.err")" ] ||
    problem "not every line of the display ends in CR LF"
}

# An existing bulletin in other letter case is replaced under its own name,
# and truncated: the old files are longer than the new bulletins.
case_bulletins_keep_their_letter_case() {
  windows_demo
  local board=$work/bulletin-case
  demo_board "$board"
  head -c 100000 /dev/zero | tr '\0' x >"$board/ztime.ans"
  cp "$board/ztime.ans" "$board/Zupf.Txt"
  run_windows "$board"
  [ "$(cat "$board.status")" = 0 ] || problem "status $(cat "$board.status")"
  cmp -s "$board/ztime.ans" "$demo/ZTIME.ANS" || problem "ztime.ans is not the new ZTIME.ANS"
  cmp -s "$board/Zupf.Txt" "$demo/ZUPF.TXT" || problem "Zupf.Txt is not the new ZUPF.TXT"
  [ "$(find "$board" -iname ztime.ans | wc -l)" -eq 1 ] &&
    [ "$(find "$board" -iname zupf.txt | wc -l)" -eq 1 ] ||
    problem "a second spelling was made: $(ls "$board" | tr '\n' ' ')"
}

# On a console: script(1) gives wine a terminal, which wine's console draws
# on with ANSI sequences. Without them the screen must read as the Linux
# build's display in a UTF-8 locale (box characters as Unicode), each text in
# its colour (PC blue 1, yellow 14, light magenta 13, light blue 9 are ANSI
# 34, 93, 95, 94), and the redirected standard output must stay empty.
screen_text() {
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$1" | grep -v '^$' || true
}
case_display_on_console() {
  local screen_board=$work/console-windows utf8_board=$work/console-linux
  local command colours wanted_colours
  demo_board "$screen_board"
  command=$(printf '%q ' "$wine" "$exe")
  (cd "$screen_board" && script -qec "$command >$(printf '%q' "$screen_board.out")" \
     /dev/null </dev/null >"$screen_board.screen" 2>&1) || true
  demo_board "$utf8_board"
  (cd "$utf8_board" && LC_ALL=C.UTF-8 setsid --wait "$native" </dev/null \
     >/dev/null 2>"$utf8_board.err") || true
  colours=$({ grep -o $'\e\[[39][0-7]m' "$screen_board.screen" || true; } |
    tr -d '\033[m' | tr '\n' ' ')
  wanted_colours="34 93 34 93 34 95 94 $(printf '95 94 %.0s' {1..9})"
  [ ! -s "$screen_board.out" ] || problem "standard output is not empty"
  [ -s "$utf8_board.err" ] || problem "the Linux build showed nothing"
  [ "$(screen_text "$screen_board.screen")" = "$(screen_text "$utf8_board.err")" ] ||
    problem "the screen differs: $(screen_text "$screen_board.screen" | head -6)"
  [ "$colours" = "$wanted_colours" ] || problem "colours: $colours"
}

# --- Files the host holds or guards ----------------------------------------------

# A bulletin the host holds open without sharing: Windows' own number for
# it, 32, is the code. The first category is new, the held file untouched.
case_held_bulletin() {
  windows_demo
  local board=$work/held-bulletin
  demo_board "$board"
  printf 'held by the host' >"$board/ZUPF.ANS"
  run_in "$board" "$wine" "$windows_build/tests/hold_unshared.exe" ZUPF.ANS "$exe"
  [ "$(cat "$board.status")" = 32 ] || problem "status $(cat "$board.status"), wanted 32"
  grep -q "^Runtime error 032 at 0003:0010" "$board.out" || problem "report: $(cat "$board.out")"
  cmp -s "$board/ZTIME.TXT" "$demo/ZTIME.TXT" || problem "ZTIME.TXT is not new"
  [ "$(cat "$board/ZUPF.ANS")" = "held by the host" ] || problem "the held ZUPF.ANS changed"
  [ ! -e "$board/ZUPF.TXT" ] || problem "ZUPF.TXT was written"
}

# Read-only files. Root passes every access check, under wine too, so as
# root these runs are made as the unprivileged user nobody, in a wine prefix
# of its own.
# read_only_run DIR [PROGRAM ARGS...]: ranker.exe, or PROGRAM (copied
# into $work/other-user), run in DIR.
read_only_run() {
  local dir=$1 status=0 as_user=() owner
  shift
  [ $# -gt 0 ] || set -- "$work/other-user/ranker.exe"
  owner=$(id -u)
  if [ "$owner" -eq 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    owner=65534
  fi
  chown -R "$owner" "$work/other-user"
  (cd "$dir" && HOME=$work/other-user WINEPREFIX=$work/other-user/prefix \
     setsid --wait "${as_user[@]}" "$wine" "$@" \
     </dev/null >"$dir.out" 2>"$dir.err") || status=$?
  echo "$status" >"$dir.status"
}
other_user_board() {
  mkdir -p "$work/other-user"
  chmod 755 "$work"
  cp "$exe" "$work/other-user/ranker.exe"
  board=$work/other-user/$1
  demo_board "$board"
}

case_read_only_user_file() {
  other_user_board read-only-user-file
  chmod 444 "$board/USERFILE.DAT"
  read_only_run "$board"
  [ "$(cat "$board.status")" = 5 ] || problem "status $(cat "$board.status"), wanted 5"
  grep -q "^Runtime error 005 at 0002:0010" "$board.out" || problem "report: $(cat "$board.out")"
  [ "$(find "$board" -type f | wc -l)" -eq 2 ] || problem "a file was written"
}

# ZPOSTS is the sixth category: the five before it are new, the later ones
# are not written, and the read-only RANKER.CFG was read as usual.
case_read_only_bulletin() {
  windows_demo
  other_user_board read-only-bulletin
  chmod 444 "$board/RANKER.CFG"
  printf 'an older bulletin' >"$board/ZPOSTS.ANS"
  chmod 444 "$board/ZPOSTS.ANS"
  read_only_run "$board"
  [ "$(cat "$board.status")" = 5 ] || problem "status $(cat "$board.status"), wanted 5"
  cmp -s "$board/ZDNK.TXT" "$demo/ZDNK.TXT" || problem "ZDNK.TXT is not new"
  [ "$(cat "$board/ZPOSTS.ANS")" = "an older bulletin" ] || problem "ZPOSTS.ANS changed"
  [ ! -e "$board/ZPOSTS.TXT" ] && [ ! -e "$board/ZCREDITS.ANS" ] ||
    problem "a later bulletin was written"
}

# The file contract's read-only cases (tests/platform/platform_contract_test.cc),
# which its ctest run skips where wine is run by root: here each is run
# and passes.
case_contract_read_only() {
  local test_exe=platform_contract_win32_test.exe
  other_user_board contract
  cp "$windows_build/tests/$test_exe" "$work/other-user/$test_exe"
  read_only_run "$board" "$work/other-user/$test_exe" '--gtest_filter=*ReadOnly*'
  [ "$(cat "$board.status")" = 0 ] || problem "status $(cat "$board.status"): $(cat "$board.out")"
  ! grep -q 'SKIPPED' "$board.out" || problem "cases skipped: $(grep SKIPPED "$board.out")"
  local ran passed
  ran=$(grep -c '^\[ RUN      \] .*ReadOnly' "$board.out")
  passed=$(grep -c '^\[       OK \] .*ReadOnly' "$board.out")
  [ "$ran" -gt 0 ] && [ "$passed" -eq "$ran" ] ||
    problem "$passed of $ran read-only cases passed: $(cat "$board.out")"
}

# A bulletin that is a hard link to the user file is refused before it is
# truncated: code 5 at the plain bulletin's create, the diagnostic names
# both files, and USERFILE.DAT keeps every byte.
case_linked_bulletin() {
  windows_demo
  local board=$work/linked-bulletin
  demo_board "$board"
  cp "$board/USERFILE.DAT" "$board.users"
  ln "$board/USERFILE.DAT" "$board/ZUPF.TXT"
  run_windows "$board"
  [ "$(cat "$board.status")" = 5 ] || problem "status $(cat "$board.status"), wanted 5"
  grep -q "^Runtime error 005 at 0003:0030" "$board.out" || problem "report: $(cat "$board.out")"
  grep -q "ZUPF.TXT: is the same file as USERFILE.DAT" "$board.err" ||
    problem "diagnostic: $(tail -n 1 "$board.err")"
  cmp -s "$board/USERFILE.DAT" "$board.users" || problem "USERFILE.DAT changed"
  cmp -s "$board/ZTIME.ANS" "$demo/ZTIME.ANS" || problem "ZTIME.ANS is not new"
}

# --- A break while a write waits ----------------------------------------------

# break_while_waiting STREAM: the run's standard output (the report of a
# run without RANKER.CFG) or standard error (its console text) is a pipe
# held full and never read. Ctrl-C, which wine delivers as SIGINT, must end
# the run with 255 while the write waits, and no bulletin is written.
break_while_waiting() {
  local stream=$1 board=$work/full-pipe child status=0 i
  demo_board "$board"
  [ "$stream" = report ] && rm "$board/RANKER.CFG"
  mkfifo "$work/pipe"
  exec 3<>"$work/pipe"
  # Filled without waiting: the writes that find it full fail.
  dd if=/dev/zero of="$work/pipe" bs=4096 count=64 oflag=nonblock 2>/dev/null
  if [ "$stream" = report ]; then
    (cd "$board" && exec setsid --wait "$wine" "$exe" </dev/null >"$work/pipe" \
       2>"$board.err") &
  else
    (cd "$board" && exec setsid --wait "$wine" "$exe" </dev/null >/dev/null \
       2>"$work/pipe") &
  fi
  child=$!
  # Wine writes to a pipe with write(2), so the run waits in that call
  # (number 1 on x86-64), which /proc shows; two minutes at most.
  for i in $(seq 1 1200); do
    cat /proc/"$child"/task/*/syscall 2>/dev/null | grep -q '^1 ' && break
    sleep 0.1
  done
  sleep 0.5  # still in it: waiting, not a write passing by
  cat /proc/"$child"/task/*/syscall 2>/dev/null | grep -q '^1 ' ||
    problem "the run never waited in a write"
  kill -0 "$child" 2>/dev/null || problem "the run ended before the break"
  kill -INT "$child"
  for i in $(seq 1 100); do
    kill -0 "$child" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$child" 2>/dev/null; then
    problem "still waiting 10 s after the break"
    kill -KILL "$child"
  fi
  wait "$child" || status=$?
  exec 3>&-
  [ "$status" -eq 255 ] || problem "status $status, wanted 255"
  [ -z "$(cd "$board" && ls -- *.ANS *.TXT 2>/dev/null)" ] || problem "a bulletin was written"
}
case_break_while_console_text_waits() { break_while_waiting console; }
case_break_while_the_report_waits() { break_while_waiting report; }

# --- The check, the usage, the version ----------------------------------------

# ranker.exe --check on the demo board: the Linux build's report, in CR LF,
# status 0, and not a file touched (bytes and times).
check_board() {
  local name=$1
  local board=$work/check-$name
  shift
  demo_board "$board"
  ls -l --time-style=full-iso "$board" >"$board.before"
  (cd "$board" && setsid --wait "$@" --check </dev/null >"$board.out" 2>"$board.err") ||
    echo "status $?" >>"$board.err"
  ls -l --time-style=full-iso "$board" >"$board.after"
}
case_check_demo_board() {
  check_board linux env LC_ALL=C "$native"
  check_board windows "$wine" "$exe"
  grep -qx 'Outcome: a run would complete.' "$work/check-linux.out" ||
    problem "the Linux check does not complete"
  grep -q '^  ranked: [1-9]' "$work/check-linux.out" || problem "nobody is ranked"
  [ ! -s "$work/check-linux.err" ] && [ ! -s "$work/check-windows.err" ] ||
    problem "standard error: $(cat "$work/check-windows.err")"
  crlf_only "$work/check-windows.out" || problem "not every line ends in CR LF"
  # The heading names the option as a Windows sysop types it.
  [ "$(head -n 1 "$work/check-windows.out" | tr -d '\r')" = \
    "ranker /check: what a run here would do; nothing is written" ] ||
    problem "the heading is $(head -n 1 "$work/check-windows.out")"
  # Each system's own confinement line and spelling of the option aside,
  # the reports are the same.
  grep -q '^Confinement: ' "$work/check-windows.out" || problem "no confinement line"
  grep -v '^Confinement: ' "$work/check-linux.out" |
    sed '1s|^ranker --check: |ranker /check: |' >"$work/check-wanted"
  tr -d '\r' <"$work/check-windows.out" | grep -v '^Confinement: ' | cmp -s - "$work/check-wanted" ||
    problem "the report differs: $(tr -d '\r' <"$work/check-windows.out" | diff "$work/check-wanted" - | head -10)"
  cmp -s "$work/check-windows.before" "$work/check-windows.after" || problem "a file was touched"
  [ "$(find "$work/check-windows" -type f | wc -l)" -eq 2 ] || problem "a file was made"
}

# ranker.exe --help and /? give the same text: the Linux build's, in CR LF,
# but with the slash forms of the options, folders, README.txt for the
# manual page and the console's break keys for the signals.
usage_for_windows() {
  local request=$1 output=$work/windows-help
  (setsid --wait "$native" --help </dev/null >"$work/linux--help" 2>&1) || true
  sed -e 's/^Usage: ranker \[--check | --help | --version\]$/Usage: ranker [\/check | \/? | \/version]/' \
      -e "s/board's directory/board's folder/" -e 's/^directory, and creates/folder, and creates/' \
      -e 's/^empty, run ranker --check\.$/empty, run ranker \/check./' -e 's/^  --check    /  \/check     /' \
      -e 's/^  --help     show this text and exit$/  \/?         show this text and exit\n  \/help      the same/' \
      -e 's/^  --version  show the version and exit$/  \/version   show the version and exit\n\nThe options are taken in any letter case, and as --check, --help\nand --version as well./' \
      -e 's/^ranker(1)); 255 after a break (Ctrl-C, SIGTERM, SIGHUP); 64 an argument$/README.txt); 255 after a break (Ctrl-C, Ctrl-Break); 64 an argument/' \
      "$work/linux--help" >"$work/wanted--help"
  (cd "$work" && setsid --wait "$wine" "$exe" "$request" </dev/null >"$output" 2>&1) || true
  crlf_only "$output" || problem "not every line ends in CR LF"
  tr -d '\r' <"$output" | cmp -s - "$work/wanted--help" ||
    problem "the usage differs: $(tr -d '\r' <"$output" | diff "$work/wanted--help" - | head -10)"
  ! cmp -s "$work/wanted--help" "$work/linux--help" ||
    problem "the Windows usage is the Linux one: the edits above found nothing"
}
case_usage() { usage_for_windows --help; }
case_usage_slash_question() { usage_for_windows /?; }

windows_version() {
  (cd "$work" && setsid --wait "$wine" "$exe" --version </dev/null >"$work/windows--version" 2>&1) || true
}
case_version() {
  (setsid --wait "$native" --version </dev/null >"$work/linux--version" 2>&1) || true
  windows_version
  crlf_only "$work/windows--version" || problem "not every line ends in CR LF"
  tr -d '\r' <"$work/windows--version" | cmp -s - "$work/linux--version" ||
    problem "the version differs from the Linux build's"
}

# --- The ZIP package ----------------------------------------------------------

# Named with the version ranker.exe gives; ranker.exe, README.txt and
# LICENSE.txt in one folder of the same name. Made by cpack into a directory
# of the case's own, and unpacked into $unpacked/$folder.
zip_package() {
  local version listing
  windows_version
  version=$(tr -d '\r' <"$work/windows--version" | sed -n '1s/^ranker //p')
  folder=ranker-$version-windows-x86_64
  unpacked=$work/zip
  mkdir -p "$unpacked" "$work/package"
  if ! (cd "$windows_build" && cpack -G ZIP -B "$work/package" >/dev/null) ||
     [ ! -f "$work/package/$folder.zip" ]; then
    problem "cpack made no $folder.zip"
    return 1
  fi
  listing=$(cmake -E tar tf "$work/package/$folder.zip" | grep -v '/$' | sort)
  [ "$listing" = "$(printf '%s\n' "$folder/LICENSE.txt" "$folder/README.txt" "$folder/ranker.exe")" ] ||
    problem "$folder.zip holds: $(echo "$listing" | tr '\n' ' ')"
  (cd "$unpacked" && cmake -E tar xf "$work/package/$folder.zip")
}
case_zip_contents() { zip_package; }

# The texts in CR LF and otherwise the source tree's.
case_zip_texts() {
  zip_package || return
  local text file
  for text in README.txt:doc/README-windows.txt LICENSE.txt:LICENSE; do
    file=$unpacked/$folder/${text%%:*}
    [ -f "$file" ] && crlf_only "$file" &&
      tr -d '\r' <"$file" | cmp -s - "$source_dir/${text#*:}" ||
      problem "${text%%:*} is not ${text#*:} with CR LF line ends"
  done
}

# README.txt with no Linux build steps and nothing that only README.md holds.
case_readme_for_windows() {
  zip_package || return
  local readme=$unpacked/$folder/README.txt word
  for word in 'Errorlevel' ' 255 ' ' 162 ' ' 32 ' 'ranker /?' 'Ctrl-Break' 'LICENSE.txt'; do
    grep -qF -- "$word" "$readme" 2>/dev/null || problem "README.txt lacks '$word'"
  done
  for word in 'apt-get' 'cmake' 'table above' 'wine' '```'; do
    ! grep -qiF -- "$word" "$readme" 2>/dev/null || problem "README.txt holds '$word'"
  done
}

# --- Main ---------------------------------------------------------------------

echo "== $case_name"
"case_$case_name"
if [ "$failed" -ne 0 ]; then
  echo "    FAILED"
  exit 1
fi
echo "    ok"
