#!/bin/sh
# linkage_test.sh LINKAGE RANKER PRELOADABLE HARDENING
# How the built ranker is linked, read from its ELF headers, for the
# build's LINKAGE:
#   shared-c-library  the default: the C library shared (an interpreter,
#                     libc.so.6 needed), the C++ runtime linked in (no
#                     libstdc++ or libgcc_s needed, no GLIBCXX symbol taken);
#   static-pie        -DRANKER_STATIC_C_LIBRARY=ON: no interpreter and no
#                     shared library at all;
#   shared            both runtimes shared (-DRANKER_STATIC_CXX_RUNTIME=OFF,
#                     or the sanitizers' build).
# With HARDENING ON, it is position-independent (ELF type DYN, marked PIE),
# its relocations read-only after start (RELRO) and bound at once
# (BIND_NOW), with no text relocation. Then it runs, and so does its twin
# for the preloaded probe, which has an interpreter whatever the linkage.
# The Debian package's check (check_deb.sh) looks at the packaged binary
# with the distribution's tools; this one needs no root.
set -eu
linkage=$1
ranker=$2
preloadable=$3
hardening=$4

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
needs() { expect "ranker needs $1" "readelf -dW '$ranker' | grep -q '(NEEDED).*\[$1\]'"; }
needsNot() { expect "ranker does not need $1" "! readelf -dW '$ranker' | grep -q '(NEEDED).*\[$1'"; }

case "$linkage" in
  shared-c-library)
    expect "ranker has an interpreter" "readelf -lW '$ranker' | grep -q 'INTERP'"
    needs libc.so.6
    needsNot libstdc++
    needsNot libgcc_s
    needsNot libm
    expect "ranker takes no symbol of the shared libstdc++" \
      "! readelf --dyn-syms -W '$ranker' | grep -q '@GLIBCXX_'"
    ;;
  static-pie)
    expect "ranker has no interpreter" "! readelf -lW '$ranker' | grep -q 'INTERP'"
    expect "ranker needs no shared library" "! readelf -dW '$ranker' | grep -q '(NEEDED)'"
    ;;
  shared)
    expect "ranker has an interpreter" "readelf -lW '$ranker' | grep -q 'INTERP'"
    needs libc.so.6
    ;;
  *)
    echo "linkage_test: unknown linkage $linkage" >&2
    exit 2
    ;;
esac

if [ "$hardening" = ON ]; then
  expect "ranker is of the ELF type DYN" "readelf -hW '$ranker' | grep -Eq '^ *Type: *DYN '"
  expect "ranker is marked PIE and bound at once" \
    "readelf -dW '$ranker' | grep -Eq '\(FLAGS_1\) .* NOW PIE'"
  expect "ranker has BIND_NOW" "readelf -dW '$ranker' | grep -Eq '\(FLAGS\) .*BIND_NOW'"
  expect "ranker has a RELRO segment" "readelf -lW '$ranker' | grep -q 'GNU_RELRO'"
  expect "ranker has no text relocations" "! readelf -dW '$ranker' | grep -q 'TEXTREL'"
else
  echo "skip  the hardening's marks: this build has RANKER_HARDENING off"
fi
expect "ranker runs" "'$ranker' --version | grep -q '^ranker '"
expect "the twin has an interpreter" "readelf -lW '$preloadable' | grep -q 'INTERP'"
expect "the twin answers as ranker does" \
  "[ \"\$('$preloadable' --version)\" = \"\$('$ranker' --version)\" ]"

[ "$failures" -eq 0 ] || exit 1
