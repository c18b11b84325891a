#!/bin/sh
# static_pie_test.sh RANKER PRELOADABLE
# The built ranker is a static position-independent executable with its
# hardening whole: of the ELF type DYN and marked PIE, no interpreter and no
# shared library needed, its relocations read-only after start (RELRO) and
# bound at once (BIND_NOW); and it runs. Its twin for the preloaded probe
# is the same program with an interpreter, so that LD_PRELOAD reaches it.
# The Debian package's check (check_deb.sh) looks at the packaged binary
# too; this one needs no root.
set -eu
ranker=$1
preloadable=$2

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect WHAT COMMAND...: COMMAND, a pipeline in a shell, must succeed.
expect() {
  what=$1
  shift
  if sh -c "$*"; then echo "ok    $what"; else fail "$what"; fi
}

expect "ranker is of the ELF type DYN" "readelf -hW '$ranker' | grep -Eq '^ *Type: *DYN '"
expect "ranker is marked PIE and bound at once" \
  "readelf -dW '$ranker' | grep -Eq '\(FLAGS_1\) .* NOW PIE'"
expect "ranker has BIND_NOW" "readelf -dW '$ranker' | grep -Eq '\(FLAGS\) .*BIND_NOW'"
expect "ranker has a RELRO segment" "readelf -lW '$ranker' | grep -q 'GNU_RELRO'"
expect "ranker has no interpreter" "! readelf -lW '$ranker' | grep -q 'INTERP'"
expect "ranker needs no shared library" "! readelf -dW '$ranker' | grep -q '(NEEDED)'"
expect "ranker has no text relocations" "! readelf -dW '$ranker' | grep -q 'TEXTREL'"
expect "ranker runs" "'$ranker' --version | grep -q '^ranker '"
expect "the twin has an interpreter" "readelf -lW '$preloadable' | grep -q 'INTERP'"
expect "the twin answers as ranker does" \
  "[ \"\$('$preloadable' --version)\" = \"\$('$ranker' --version)\" ]"

[ "$failures" -eq 0 ] || exit 1
