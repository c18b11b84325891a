#!/usr/bin/env bash
# What a Windows sysop meets around a run of ranker.exe, under wine: the
# slash forms of the options, arguments that are not options, --check's
# prediction for a bulletin another program holds open, and the version
# resource and manifest of the .exe.
#
#   interface_checks.sh --list      the cases' names, one a line
#   interface_checks.sh --case NAME WINE RANKER_EXE HOLD_UNSHARED_EXE WINDRES VERSION
#
# Wine runs in WINEPREFIX when it is set (scripts/windows.sh sets it), else
# in a prefix of its own that the case makes and removes. Every run is
# under `setsid -w`, so there is no console and the display goes to
# standard error. A case the machine cannot make exits with 77 and says why.
set -uo pipefail

CASES=(slash_forms refused_arguments check_sees_a_held_bulletin
       resources help_says_folder)
SKIP=77

usage() {
  echo "usage: interface_checks.sh --list" >&2
  echo "       interface_checks.sh --case NAME WINE RANKER_EXE HOLD_UNSHARED_EXE WINDRES VERSION" >&2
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
[ $# -eq 7 ] || usage
case_name=$2 wine=$3 windres=$6 version=$7
[ -n "$wine" ] && [ -x "$wine" ] || { echo "skipped: no wine to run ranker.exe under (package wine64)"; exit $SKIP; }
# The runs are made in the boards' directories.
exe=$(realpath "$4") hold_unshared=$(realpath "$5")
if [[ " ${CASES[*]} " != *" $case_name "* ]]; then
  echo "interface_checks.sh: no case named $case_name (--list names them)" >&2
  exit 2
fi

work=$(mktemp -d)
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$work/prefix
  own_prefix=1
fi
export WINEDEBUG=-all
cleanup() {
  if [ "$own_prefix" -eq 1 ]; then
    WINEPREFIX=$work/prefix "$(command -v wineserver || echo /usr/lib/wine/wineserver64)" \
      -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
finish() {
  [ "$failures" -eq 0 ] || exit 1
  echo "$case_name: all checks passed"
  exit 0
}

# board DIR: a board that a run completes in: a configuration, an empty
# user file, and an earlier run's bulletin, so that a write would show.
board() {
  mkdir -p "$1"
  printf 'THE SAMPLE BOARD\r\n100\r\n29\r\n' >"$1/RANKER.CFG"
  : >"$1/USERFILE.DAT"
  printf 'an earlier bulletin' >"$1/ZTIME.TXT"
  touch -d '2001-02-03 04:05:06' "$1"/*
}

# state DIR: every file's name, size, time to the nanosecond and bytes.
state() {
  (cd "$1" && find . -printf '%p %s %T@ %C@\n' | sort && cat ./* 2>/dev/null | md5sum)
}

# run DIR PROGRAM... : runs in DIR with no console; leaves DIR.out,
# DIR.err and DIR.status beside it.
run() {
  local dir=$1 status=0
  shift
  (cd "$dir" && setsid --wait "$@" </dev/null >"$dir.out" 2>"$dir.err") || status=$?
  echo "$status" >"$dir.status"
}

# same_results NAME A B: status, standard output and standard error of two
# runs are the same.
same_results() {
  if cmp -s "$2.status" "$3.status" && cmp -s "$2.out" "$3.out" &&
     cmp -s "$2.err" "$3.err"; then
    echo "ok    $1"
  else
    fail "$1: status $(cat "$2.status") and $(cat "$3.status")"
    diff "$2.out" "$3.out" | head -5
    diff "$2.err" "$3.err" | head -5
  fi
}

"$wine" wineboot.exe --init >/dev/null 2>&1 || true

case $case_name in
  slash_forms)
    # Each slash form, in any letter case, answers as its long form does.
    for pair in '/?:--help' '/help:--help' '/HELP:--help' '/Help:--help' \
        '/check:--check' '/CHECK:--check' '/version:--version' '/Version:--version'; do
      slash=${pair%%:*} long=${pair#*:}
      board "$work/slash" && board "$work/long"
      state "$work/slash" >"$work/slash.before"
      run "$work/slash" "$wine" "$exe" "$slash"
      run "$work/long" "$wine" "$exe" "$long"
      same_results "$slash answers as $long" "$work/slash" "$work/long"
      [ "$(cat "$work/slash.status")" = 0 ] || fail "$slash: status $(cat "$work/slash.status")"
      [ -s "$work/slash.out" ] || fail "$slash: nothing on standard output"
      state "$work/slash" | cmp -s - "$work/slash.before" || fail "$slash changed the board"
      rm -rf "$work/slash" "$work/long"
    done
    finish ;;

  refused_arguments)
    # Not an option, not even the forms other tools take: nothing is read,
    # written or shown; one line names it; status 64.
    for argument in --chek -h -V /x foo '' -? /h /checks --Check; do
      board "$work/board"
      state "$work/board" >"$work/before"
      run "$work/board" "$wine" "$exe" "$argument"
      wanted=$(printf "ranker: '%s' is not an option. Try 'ranker /?'.\r" "$argument")
      if [ "$(cat "$work/board.status")" = 64 ] && [ ! -s "$work/board.out" ] &&
         [ "$(cat "$work/board.err")" = "$wanted" ] &&
         state "$work/board" | cmp -s - "$work/before"; then
        echo "ok    '$argument' refused"
      else
        fail "'$argument': status $(cat "$work/board.status"), standard error: $(od -c "$work/board.err" | head -3)"
      fi
      rm -rf "$work/board"
    done
    finish ;;

  check_sees_a_held_bulletin)
    # A bulletin another program holds open without sharing: --check names
    # it with the code and site a run on a twin board stops with.
    board "$work/check" && board "$work/twin"
    for dir in check twin; do printf 'held by the host' >"$work/$dir/ZUPF.ANS"; done
    state "$work/check" >"$work/check.before"
    run "$work/check" "$wine" "$hold_unshared" ZUPF.ANS "$exe" --check
    run "$work/twin" "$wine" "$hold_unshared" ZUPF.ANS "$exe"
    [ "$(cat "$work/check.status")" = 32 ] ||
      fail "--check: status $(cat "$work/check.status"), a run's would be 32: $(cat "$work/check.out" "$work/check.err")"
    [ "$(cat "$work/twin.status")" = 32 ] || fail "the run: status $(cat "$work/twin.status")"
    grep -q '^Outcome: a run would stop at ZUPF.ANS with code 32:'$'\r''$' "$work/check.out" ||
      fail "--check's outcome: $(tail -n 2 "$work/check.out")"
    [ "$(tail -n 1 "$work/check.out")" = "$(cat "$work/twin.out")" ] ||
      fail "reports differ: $(tail -n 1 "$work/check.out") and $(cat "$work/twin.out")"
    grep -q '^Runtime error 032 at 0003:0010\.' "$work/twin.out" ||
      fail "the run's report: $(cat "$work/twin.out")"
    [ "$(cat "$work/check.err")" = "$(tail -n 1 "$work/twin.err")" ] ||
      fail "diagnostics differ: $(cat "$work/check.err") and $(tail -n 1 "$work/twin.err")"
    state "$work/check" | cmp -s - "$work/check.before" || fail "--check changed the board"
    finish ;;

  resources)
    # The version resource and the manifest, as windres reads them back.
    command -v "$windres" >/dev/null 2>&1 || { echo "no $windres: skipped"; exit $SKIP; }
    "$windres" -i "$exe" -O rc >"$work/resources.rc" 2>"$work/windres.err" ||
      fail "windres cannot read the resources: $(cat "$work/windres.err")"
    for wanted in 'VALUE "ProductName", "ranker"' \
        "VALUE \"ProductVersion\", \"$version\"" "VALUE \"FileVersion\", \"$version\"" \
        'VALUE "LegalCopyright", "Copyright (c) 2026 the ranker authors; MIT License"' \
        'VALUE "OriginalFilename", "ranker.exe"' \
        'requestedExecutionLevel level=""asInvoker""' \
        'supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""'; do
      grep -qF -- "$wanted" "$work/resources.rc" || fail "the resources lack: $wanted"
    done
    [ "$(grep -c 'RT_MANIFEST' "$work/resources.rc")" -eq 1 ] ||
      fail "not exactly one manifest"
    IFS=. read -r major minor patch <<<"$version"
    grep -q "FILEVERSION $major, $minor, $patch, 0" "$work/resources.rc" ||
      fail "FILEVERSION is not $version"
    finish ;;

  help_says_folder)
    # Windows' words: folders, and the slash forms.
    board "$work/board"
    run "$work/board" "$wine" "$exe" /?
    grep -q "board's folder" "$work/board.out" || fail "/? does not say folder"
    ! grep -q 'directory' "$work/board.out" || fail "/? says directory: $(grep directory "$work/board.out")"
    grep -q '^Usage: ranker \[/check | /? | /version\]'$'\r''$' "$work/board.out" ||
      fail "/?'s usage line: $(head -n 1 "$work/board.out")"
    grep -q 'as --check, --help' "$work/board.out" || fail "/? does not name the long forms"
    finish ;;
esac
