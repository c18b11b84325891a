#!/usr/bin/env bash
# Cross-builds ranker.exe and the unit tests for 64-bit Windows (MinGW-w64),
# has ctest run every unit test under wine, and runs ranker.exe under wine on
# boards where the Linux build is the reference: the eighteen bulletins of
# the demo board must be byte-identical, and every stop must give the same
# report and status. Then the ZIP package: its contents and line ends.
# Installs the compilers and wine (scripts/test-packages.txt) when run as
# root. Wine runs in a prefix of its own, removed at the end.
#
#   RANKER_WINDOWS_BUILD  the cross build tree (build-windows)
#   RANKER_NATIVE_BUILD   the Linux reference build (build-native)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

source scripts/packages.sh
mapfile -t packages < <(test_packages windows)
install_missing "The Windows build" --no-install-recommends -- "${packages[@]}"

windows_build=$(realpath -m "${RANKER_WINDOWS_BUILD:-build-windows}")
native_build=$(realpath -m "${RANKER_NATIVE_BUILD:-build-native}")
jobs=$(nproc 2>/dev/null || echo 2)

echo "== cross-build for Windows in $windows_build"
cmake --preset windows -B "$windows_build" >/dev/null
cmake --build "$windows_build" -j "$jobs"
exe=$windows_build/ranker.exe

# The wine that ctest runs the tests under (cmake/mingw-w64-x86_64.cmake).
wine=$(sed -n 's/^RANKER_WINE:FILEPATH=//p' "$windows_build/CMakeCache.txt")
[ -x "$wine" ] || { echo "wine not found (package wine64)" >&2; exit 1; }
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

echo "== the Linux reference in $native_build"
cmake -S . -B "$native_build" -DRANKER_TESTS=OFF -DRANKER_WERROR=ON >/dev/null
cmake --build "$native_build" -j "$jobs" --target ranker make_userfile
native=$native_build/ranker
make_userfile=$native_build/make_userfile

work=$(mktemp -d)
cleanup() {
  WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
  [ -d "$work/other-user" ] && WINEPREFIX=$work/other-user/prefix \
    "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok    $1"; }
fail() { failed=$((failed + 1)); echo "FAIL  $1"; }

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

echo "== wine prefix in $WINEPREFIX"
"$wine" wineboot.exe --init >/dev/null 2>&1 || true

echo "== the unit tests under wine: ctest, a test for each case"
# Each test program must give cases: one that lists none would otherwise
# pass unseen.
listed=$(ctest --test-dir "$windows_build" --show-only=json-v1) ||
  fail "ctest cannot list the tests"
programs=0
for test_exe in "$windows_build"/tests/*_test.exe; do
  [ -e "$test_exe" ] || continue
  programs=$((programs + 1))
  grep -qF "/tests/$(basename "$test_exe")\"" <<<"$listed" ||
    fail "$(basename "$test_exe") gives ctest no test cases"
done
((programs > 0)) || fail "no unit test .exe in $windows_build/tests"
if ctest --test-dir "$windows_build" -j "$jobs" --output-on-failure \
     --no-tests=error >"$work/ctest.log" 2>&1; then
  pass "unit tests, $programs programs: $(grep 'tests passed' "$work/ctest.log")"
else
  fail "unit tests"
  cat "$work/ctest.log"
fi

# Runs the reference and ranker.exe on two copies of the same board (made by
# the function named in $2) and compares status, standard output and files.
same_as_linux() {
  local name=$1 make=$2 expected_status=$3
  local linux=$work/$name-linux windows=$work/$name-windows
  "$make" "$linux"
  "$make" "$windows"
  run_native "$linux"
  run_windows "$windows"
  local ok=1
  if [ "$(cat "$linux.status")" != "$expected_status" ] ||
     [ "$(cat "$windows.status")" != "$expected_status" ]; then
    echo "      status: Linux $(cat "$linux.status"), Windows" \
         "$(cat "$windows.status"), wanted $expected_status"
    ok=0
  fi
  if ! cmp -s "$linux.out" "$windows.out"; then
    echo "      standard output differs:"
    od -c "$linux.out" | head -5
    od -c "$windows.out" | head -5
    ok=0
  fi
  if ! diff -r "$linux" "$windows" >/dev/null; then
    echo "      the files differ:"
    diff -r "$linux" "$windows" | head -5
    ok=0
  fi
  ((ok)) && pass "$name" || fail "$name"
}

# The boards: the demo's RANKER.CFG and USERFILE.DAT in directory $1, and
# variations of it.
demo_board() {
  mkdir -p "$1"
  cp examples/demo/RANKER.CFG "$1/RANKER.CFG"
  "$make_userfile" examples/demo/users.txt "$1/USERFILE.DAT"
}
no_configuration() { demo_board "$1"; rm "$1/RANKER.CFG"; }
configuration_is_a_directory() { no_configuration "$1"; mkdir "$1/RANKER.CFG"; }
no_user_file() { demo_board "$1"; rm "$1/USERFILE.DAT"; }
user_file_is_a_directory() { no_user_file "$1"; mkdir "$1/USERFILE.DAT"; }
partial_record() { demo_board "$1"; printf 'x' >>"$1/USERFILE.DAT"; }
bad_bound() { demo_board "$1"; printf 'BOARD\r\n200;\r\n10\r\n' >"$1/RANKER.CFG"; }
lower_case_names() {
  demo_board "$1"
  mv "$1/RANKER.CFG" "$1/ranker.cfg"
  mv "$1/USERFILE.DAT" "$1/userfile.dat"
}

echo "== ranker.exe under wine against the Linux build"
same_as_linux demo demo_board 0
same_as_linux "missing RANKER.CFG" no_configuration 2
same_as_linux "RANKER.CFG is a directory" configuration_is_a_directory 5
same_as_linux "missing USERFILE.DAT" no_user_file 2
same_as_linux "USERFILE.DAT is a directory" user_file_is_a_directory 5
same_as_linux "partial last record" partial_record 100
same_as_linux "malformed bound" bad_bound 106
same_as_linux "inputs named in lower case" lower_case_names 0

demo=$work/demo-windows
bulletins=$(find "$demo" -name '*.ANS' -o -name '*.TXT' | wc -l)
[ "$bulletins" -eq 18 ] && pass "eighteen bulletins" ||
  fail "eighteen bulletins (found $bulletins)"

# With no console, the display goes to standard error as plain text, with
# Windows line ends; the same bytes as the Linux build's otherwise.
if [ -s "$demo.err" ] &&
   tr -d '\r' <"$demo.err" | cmp -s - "$work/demo-linux.err" &&
   [ "$(tr -cd '\r' <"$demo.err" | wc -c)" -eq "$(wc -l <"$demo.err")" ]; then
  pass "display on standard error without a console"
else
  fail "display on standard error without a console"
fi

# An existing bulletin in other letter case is replaced under its own name,
# and truncated: the old files are longer than the new bulletins.
case_board=$work/bulletin-case
demo_board "$case_board"
head -c 100000 /dev/zero | tr '\0' x >"$case_board/ztime.ans"
cp "$case_board/ztime.ans" "$case_board/Zupf.Txt"
run_windows "$case_board"
if [ "$(cat "$case_board.status")" = 0 ] &&
   cmp -s "$case_board/ztime.ans" "$demo/ZTIME.ANS" &&
   cmp -s "$case_board/Zupf.Txt" "$demo/ZUPF.TXT" &&
   [ "$(find "$case_board" -iname ztime.ans | wc -l)" -eq 1 ] &&
   [ "$(find "$case_board" -iname zupf.txt | wc -l)" -eq 1 ]; then
  pass "bulletins replace an existing file under its letter case"
else
  fail "bulletins replace an existing file under its letter case"
  ls "$case_board"
fi

# On a console: script(1) gives wine a terminal, which wine's console draws
# on with ANSI sequences. Without them the screen must read as the Linux
# build's display in a UTF-8 locale (box characters as Unicode), each text in
# its colour (PC blue 1, yellow 14, light magenta 13, light blue 9 are ANSI
# 34, 93, 95, 94), and the redirected standard output must stay empty.
screen_board=$work/console-windows
demo_board "$screen_board"
command=$(printf '%q ' "$wine" "$exe")
(cd "$screen_board" && script -qec "$command >$(printf '%q' "$screen_board.out")" \
   /dev/null </dev/null >"$screen_board.screen" 2>&1) || true
utf8_board=$work/console-linux
demo_board "$utf8_board"
(cd "$utf8_board" && LC_ALL=C.UTF-8 setsid --wait "$native" </dev/null \
   >/dev/null 2>"$utf8_board.err") || true
screen_text() {
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$1" | grep -v '^$' || true
}
colours=$({ grep -o $'\e\[[39][0-7]m' "$screen_board.screen" || true; } |
  tr -d '\033[m' | tr '\n' ' ')
wanted_colours="34 93 34 93 34 95 94 $(printf '95 94 %.0s' {1..9})"
if [ ! -s "$screen_board.out" ] && [ -s "$utf8_board.err" ] &&
   [ "$(screen_text "$screen_board.screen")" = "$(screen_text "$utf8_board.err")" ] &&
   [ "$colours" = "$wanted_colours" ]; then
  pass "display on the console, in colour, with box characters"
else
  fail "display on the console, in colour, with box characters"
  echo "      colours: $colours"
  screen_text "$screen_board.screen" | head -6
fi

# A bulletin the host holds open without sharing: Windows' own number for
# it, 32, is the code. The first category is new, the held file untouched.
held_board=$work/held-bulletin
demo_board "$held_board"
printf 'held by the host' >"$held_board/ZUPF.ANS"
run_in "$held_board" "$wine" "$windows_build/tests/hold_unshared.exe" ZUPF.ANS "$exe"
if [ "$(cat "$held_board.status")" = 32 ] &&
   grep -q "^Runtime error 032 at 0003:0010" "$held_board.out" &&
   cmp -s "$held_board/ZTIME.TXT" "$demo/ZTIME.TXT" &&
   [ "$(cat "$held_board/ZUPF.ANS")" = "held by the host" ] &&
   [ ! -e "$held_board/ZUPF.TXT" ]; then
  pass "a bulletin held open without sharing stops the run with code 32"
else
  fail "a bulletin held open without sharing stops the run with code 32 (status $(cat "$held_board.status"))"
  cat "$held_board.out" "$held_board.err"
fi

# crlfOnly FILE: every line ends in CR LF, the last one too, and no CR
# stands anywhere else.
crlfOnly() {
  local lines
  lines=$(wc -l <"$1")
  [ "$lines" -gt 0 ] && [ "$(grep -c $'\r$' "$1")" -eq "$lines" ] &&
    [ "$(tr -cd '\r' <"$1" | wc -c)" -eq "$lines" ] &&
    [ -z "$(tail -c 1 "$1" | tr -d '\n')" ]
}

# ranker.exe --check on the demo board: the Linux build's report, in CR LF,
# status 0, and not a file touched (bytes and times). Each system's own
# confinement line aside.
check_board() {
  local name=$1 runner=$2
  local board=$work/check-$name
  demo_board "$board"
  ls -l --time-style=full-iso "$board" >"$board.before"
  (cd "$board" && setsid --wait "${@:2}" --check </dev/null >"$board.out" 2>"$board.err") ||
    echo "status $?" >>"$board.err"
  ls -l --time-style=full-iso "$board" >"$board.after"
}
check_board linux env LC_ALL=C "$native"
check_board windows "$wine" "$exe"
grep -v '^Confinement: ' "$work/check-linux.out" >"$work/check-wanted"
if grep -qx 'Outcome: a run would complete.' "$work/check-linux.out" &&
   grep -q '^  ranked: [1-9]' "$work/check-linux.out" &&
   [ ! -s "$work/check-linux.err" ] && [ ! -s "$work/check-windows.err" ] &&
   crlfOnly "$work/check-windows.out" &&
   grep -q '^Confinement: ' "$work/check-windows.out" &&
   tr -d '\r' <"$work/check-windows.out" | grep -v '^Confinement: ' | cmp -s - "$work/check-wanted" &&
   cmp -s "$work/check-windows.before" "$work/check-windows.after" &&
   [ "$(find "$work/check-windows" -type f | wc -l)" -eq 2 ]; then
  pass "ranker.exe --check on the demo board"
else
  fail "ranker.exe --check on the demo board"
  tr -d '\r' <"$work/check-windows.out" | diff "$work/check-wanted" - | head -10
  cat "$work/check-windows.err"
fi

# Every line on standard error of the stops above ends in CR LF, the
# console's lines and the diagnostic line that ends them alike (behind the
# console's unfinished "Initializing Working Areas..." when the stop comes
# before the scan's end).
for name in "missing RANKER.CFG" "USERFILE.DAT is a directory" "partial last record" \
    "malformed bound"; do
  err=$work/$name-windows.err
  if crlfOnly "$err" && tail -n 1 "$err" | grep -q 'ranker: [^:]*: '; then
    pass "$name: the diagnostic line ends in CR LF"
  else
    fail "$name: the diagnostic line ends in CR LF"
    od -c "$err" | tail -3
  fi
done

# ranker.exe --help and /? give the same text: the Linux build's, in CR LF,
# but with /? among the options, README.txt for the manual page and the
# console's break keys for the signals.
(setsid --wait "$native" --help </dev/null >"$work/linux--help" 2>&1) || true
sed -e 's/^Usage: ranker \[--check | --help | --version\]$/Usage: ranker [--check | --help | \/? | --version]/' \
    -e 's/^  --help     show this text and exit$/&\n  \/?         the same/' \
    -e 's/^ranker(1)); 255 after a break (Ctrl-C, SIGTERM, SIGHUP)\.$/README.txt); 255 after a break (Ctrl-C, Ctrl-Break)./' \
    "$work/linux--help" >"$work/wanted--help"
requests=0
for request in --help /?; do
  requests=$((requests + 1))
  output=$work/windows-help-$requests
  (cd "$work" && setsid --wait "$wine" "$exe" "$request" </dev/null >"$output" 2>&1) || true
  if crlfOnly "$output" && tr -d '\r' <"$output" | cmp -s - "$work/wanted--help" &&
     ! cmp -s "$work/wanted--help" "$work/linux--help"; then
    pass "ranker.exe $request: the usage for Windows"
  else
    fail "ranker.exe $request: the usage for Windows"
    tr -d '\r' <"$output" | diff "$work/wanted--help" - | head -10
  fi
done
(setsid --wait "$native" --version </dev/null >"$work/linux--version" 2>&1) || true
(cd "$work" && setsid --wait "$wine" "$exe" --version </dev/null >"$work/windows--version" 2>&1) || true
if crlfOnly "$work/windows--version" &&
   tr -d '\r' <"$work/windows--version" | cmp -s - "$work/linux--version"; then
  pass "ranker.exe --version"
else
  fail "ranker.exe --version"
fi

# Read-only files. Root passes every access check, under wine too, so as
# root these runs are made as the unprivileged user nobody.
as_user=()
owner=$(id -u)
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  owner=65534
fi
other=$work/other-user
mkdir "$other"
chmod 755 "$work"
cp "$exe" "$other/ranker.exe"
read_only_run() {
  local dir=$1 status=0
  chown -R "$owner" "$other"
  (cd "$dir" && HOME=$other WINEPREFIX=$other/prefix setsid --wait \
     "${as_user[@]}" "$wine" "$other/ranker.exe" </dev/null >"$dir.out" \
     2>"$dir.err") || status=$?
  echo "$status" >"$dir.status"
}

board=$other/read-only-user-file
demo_board "$board"
chmod 444 "$board/USERFILE.DAT"
read_only_run "$board"
if [ "$(cat "$board.status")" = 5 ] && grep -q "^Runtime error 005 at" "$board.out" &&
   [ "$(find "$board" -type f | wc -l)" -eq 2 ]; then
  pass "a read-only USERFILE.DAT is refused with code 5"
else
  fail "a read-only USERFILE.DAT is refused with code 5 (status $(cat "$board.status"))"
fi

board=$other/read-only-bulletin
demo_board "$board"
chmod 444 "$board/RANKER.CFG"
printf 'an older bulletin' >"$board/ZPOSTS.ANS"
chmod 444 "$board/ZPOSTS.ANS"
read_only_run "$board"
# ZPOSTS is the sixth category: the five before it are new, the later ones
# are not written, and the read-only RANKER.CFG was read as usual.
if [ "$(cat "$board.status")" = 5 ] &&
   cmp -s "$board/ZDNK.TXT" "$demo/ZDNK.TXT" &&
   [ "$(cat "$board/ZPOSTS.ANS")" = "an older bulletin" ] &&
   [ ! -e "$board/ZPOSTS.TXT" ] && [ ! -e "$board/ZCREDITS.ANS" ]; then
  pass "a read-only bulletin stops the run with code 5"
else
  fail "a read-only bulletin stops the run with code 5 (status $(cat "$board.status"))"
fi

# A bulletin that is a hard link to the user file is refused before it is
# truncated: code 5 at the plain bulletin's create, the diagnostic names
# both files, and USERFILE.DAT keeps every byte.
board=$work/linked-bulletin
demo_board "$board"
cp "$board/USERFILE.DAT" "$board.users"
ln "$board/USERFILE.DAT" "$board/ZUPF.TXT"
status=0
(cd "$board" && setsid --wait "$wine" "$exe" </dev/null >"$board.out" 2>"$board.err") ||
  status=$?
if [ "$status" = 5 ] && grep -q "^Runtime error 005 at 0003:0030" "$board.out" &&
   grep -q "ZUPF.TXT: is the same file as USERFILE.DAT" "$board.err" &&
   cmp -s "$board/USERFILE.DAT" "$board.users" &&
   cmp -s "$board/ZTIME.ANS" "$demo/ZTIME.ANS"; then
  pass "a bulletin linked to USERFILE.DAT is refused with code 5, the user file unchanged"
else
  fail "a bulletin linked to USERFILE.DAT is refused with code 5 (status $status)"
  cat "$board.out" "$board.err" | tail -n 3
fi

echo "== ZIP package"
# Named with the version ranker.exe gives; ranker.exe, README.txt and
# LICENSE.txt in one folder of the same name, the texts in CR LF and
# otherwise the source tree's, README.txt with no Linux build steps and
# nothing that only README.md holds.
version=$(tr -d '\r' <"$work/windows--version" | sed 's/^ranker //')
folder=ranker-$version-windows-x86_64
rm -f "$windows_build"/ranker-*-windows-*.zip
unpacked=$work/zip
mkdir "$unpacked"
if (cd "$windows_build" && cpack -G ZIP >/dev/null) &&
   [ -f "$windows_build/$folder.zip" ] &&
   listing=$(cmake -E tar tf "$windows_build/$folder.zip" | grep -v '/$' | sort) &&
   [ "$listing" = "$(printf '%s\n' "$folder/LICENSE.txt" "$folder/README.txt" "$folder/ranker.exe")" ]; then
  pass "$folder.zip holds ranker.exe, README.txt and LICENSE.txt"
  (cd "$unpacked" && cmake -E tar xf "$windows_build/$folder.zip")
else
  fail "$folder.zip holds ranker.exe, README.txt and LICENSE.txt"
  echo "${listing:-}"
fi
for text in README.txt:doc/README-windows.txt LICENSE.txt:LICENSE; do
  file=$unpacked/$folder/${text%%:*}
  if [ -f "$file" ] && crlfOnly "$file" && tr -d '\r' <"$file" | cmp -s - "${text#*:}"; then
    pass "${text%%:*}: ${text#*:} with CR LF line ends"
  else
    fail "${text%%:*}: ${text#*:} with CR LF line ends"
  fi
done
readme=$unpacked/$folder/README.txt
missing=""
for word in 'Errorlevel' ' 255 ' ' 162 ' ' 32 ' 'ranker /?' 'Ctrl-Break' 'LICENSE.txt'; do
  grep -qF -- "$word" "$readme" 2>/dev/null || missing="$missing '$word'"
done
for word in 'apt-get' 'cmake' 'table above' 'wine' '```'; do
  ! grep -qiF -- "$word" "$readme" 2>/dev/null || missing="$missing not:'$word'"
done
if [ -z "$missing" ]; then
  pass "README.txt stands on its own, for Windows"
else
  fail "README.txt stands on its own, for Windows:$missing"
fi

echo "windows: $passed passed, $failed failed"
((failed == 0))
