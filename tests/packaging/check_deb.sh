#!/bin/sh
# check_deb.sh BUILD_DIR [PACKAGE_DIR]
#
# Builds the Debian package from a configured build tree and checks it as a
# distribution would: `lintian --pedantic` finds no error, warning or
# hardening tag, every hardening flag Debian builds with is found (by
# hardening-check, and for the static PIE in its ELF header and in the
# project's own objects), the package depends on nothing (on libc6 alone
# when the C library is shared), the copyright file holds LICENSE and the
# changelog the project's version. Then installs it with
# dpkg, runs the installed /usr/bin/ranker on the demo board and compares its
# eighteen bulletins byte for byte with those of the build tree's ranker,
# renders the installed manual page, checks the systemd units
# (check_service.sh), and removes the package again.
# Run as root on Debian or a derivative; needs dpkg-dev, man-db, lintian,
# devscripts, systemd and strace; exits 77 (skipped) when not root. The .deb
# is left in PACKAGE_DIR when one is given.
set -eu

fail() {
  echo "check_deb: FAIL: $*" >&2
  exit 1
}
note() {
  echo "check_deb: $*"
}

[ $# -ge 1 ] || { echo "usage: check_deb.sh BUILD_DIR [PACKAGE_DIR]" >&2; exit 2; }
# 77: skipped, as CTest counts it.
[ "$(id -u)" -eq 0 ] || { echo "check_deb: skipped: installing the package needs root"; exit 77; }
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build tree"
for tool in dpkg-shlibdeps:dpkg-dev man:man-db lintian:lintian hardening-check:devscripts \
    systemd-analyze:systemd strace:strace; do
  command -v "${tool%%:*}" >/dev/null 2>&1 ||
    fail "${tool%%:*} is missing: apt-get install -y ${tool#*:}"
done
if dpkg-query -W -f='${Status}' ranker 2>/dev/null | grep -q 'ok installed'; then
  fail "a ranker package is already installed; remove it first (dpkg -r ranker)"
fi

work=$(mktemp -d)
installed=no
cleanUp() {
  if [ "$installed" = yes ]; then dpkg -r ranker >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanUp EXIT
packages=${2:-$work/package}
mkdir -p "$packages"

note "building ranker and make_userfile"
cmake --build "$build" --target ranker make_userfile >/dev/null

note "making the package"
(cd "$build" && cpack -G DEB -B "$packages" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
set -- "$packages"/ranker_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one ranker_*.deb in $packages, found: $*"
deb=$1
note "package $(basename "$deb")"
version=$("$build/ranker" --version | sed -n '1s/^ranker //p')
[ "$(basename "$deb")" = "ranker_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "the package's file name does not carry ranker $version"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  fail "the package's version is $(dpkg-deb -f "$deb" Version), ranker says $version"

# No error, no warning and no hardening tag, pedantic checks included;
# whatever else lintian notes (information, overrides) is shown.
note "lintian --pedantic"
lintian --pedantic --display-info --display-experimental "$deb" >"$work/lintian" 2>"$work/lintian.err" || true
lintian --pedantic --display-info --show-overrides "$deb" 2>/dev/null | sed 's/^/check_deb:   /' || true
if grep -qE '^(E|W): |hardening-no-' "$work/lintian"; then
  cat "$work/lintian" >&2
  fail "lintian finds an error, a warning or a hardening tag in the package"
fi
! grep -v 'running with root privileges' "$work/lintian.err" | grep -q . ||
  { cat "$work/lintian.err" >&2; fail "lintian failed"; }

# The flags Debian's packages are built with. hardening-check also looks
# for stack-clash probes, which it finds only in a frame larger than a page
# (ranker has none), and for control-flow protection, which the linker
# marks only when every object linked in carries it and Debian 12's C
# start-up files do not: those two are shown, not required.
note "hardening-check"
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
binary=$work/unpacked/usr/bin/ranker
hardening-check "$binary" >"$work/hardening" 2>&1 || true
sed 's/^/check_deb:   /' "$work/hardening"
# ranker is a static PIE unless the build tree was configured with
# -DRANKER_STATIC_C_LIBRARY=OFF (or its C++ runtime shared).
static=yes
grep -qx 'RANKER_STATIC_C_LIBRARY:BOOL=OFF' "$build/CMakeCache.txt" && static=no
grep -qx 'RANKER_STATIC_CXX_RUNTIME:BOOL=OFF' "$build/CMakeCache.txt" && static=no
if [ "$static" = no ]; then
  for item in 'Position Independent Executable' 'Stack protected' \
      'Fortify Source functions' 'Read-only relocations' 'Immediate binding'; do
    grep -q "^ $item: yes" "$work/hardening" || fail "hardening-check: $item is not yes"
  done
else
  # hardening-check takes a static PIE, of the shared objects' ELF type
  # and with no interpreter, for a shared library, and finds no stack
  # protector or fortified call in it, stripped and with the C library's
  # code linked in. What it can still see it must find; the other three
  # are checked directly below.
  for item in 'Read-only relocations' 'Immediate binding'; do
    grep -q "^ $item: yes" "$work/hardening" || fail "hardening-check: $item is not yes"
  done
  # Position-independent: of the ELF type DYN, marked PIE, and static: no
  # interpreter and no shared library needed.
  readelf -hW "$binary" | grep -Eq '^ *Type: *DYN ' ||
    fail "ranker is not of the ELF type DYN: not position-independent"
  readelf -dW "$binary" | grep -Eq '\(FLAGS_1\) .* PIE' ||
    fail "ranker's dynamic section lacks FLAGS_1 PIE"
  ! readelf -lW "$binary" | grep -q 'INTERP' ||
    fail "ranker has a program interpreter: not linked statically"
  ! readelf -dW "$binary" | grep -q '(NEEDED)' ||
    fail "ranker needs shared libraries: $(readelf -dW "$binary" | grep '(NEEDED)' | tr -s ' ')"
  # The stack protector and the checked copies, in the project's own
  # objects: the packaged program is the build tree's ranker, stripped (the
  # same build ID), and was linked from these.
  buildId() { readelf -nW "$1" | sed -n 's/.*Build ID: //p'; }
  [ -n "$(buildId "$binary")" ] && [ "$(buildId "$binary")" = "$(buildId "$build/ranker")" ] ||
    fail "the packaged ranker is not the build tree's ranker (build IDs differ)"
  mkdir "$work/objects"
  for library in ranker_core ranker_platform; do
    [ -f "$build/lib$library.a" ] || fail "no lib$library.a in the build tree"
    mkdir "$work/objects/$library"
    (cd "$work/objects/$library" && ar x "$build/lib$library.a")
  done
  mkdir "$work/objects/ranker_main"
  find "$build/CMakeFiles/ranker_main.dir" -name '*.o' -exec cp {} "$work/objects/ranker_main" \;
  set -- "$work"/objects/*/*.o
  [ -f "$1" ] || fail "no object files of ranker in the build tree"
  nm -u "$@" >"$work/undefined"
  grep -Eq ' U __stack_chk_fail$' "$work/undefined" ||
    fail "no object of ranker calls __stack_chk_fail: not built with a stack protector"
  grep -Eq ' U __[a-z0-9_]+_chk$' "$work/undefined" ||
    fail "no object of ranker calls a checked copy (__*_chk): not built with _FORTIFY_SOURCE"
  note "in ranker's $# objects: $(sed -n 's/^ *U \(__[a-z0-9_]*_chk\)$/\1/p' "$work/undefined" |
    sort -u | tr '\n' ' ')"
fi
# The code is built with -fcf-protection all the same: its functions begin
# with end-branch marks, which the unmarked executable leaves unenforced.
# In a static PIE other libraries' code is linked in too, so each of the
# project's own objects must also carry the mark the flag gives.
if [ "$(uname -m)" = x86_64 ]; then
  objdump -d "$binary" | grep -q 'endbr64' ||
    fail "the code has no end-branch marks: not built with -fcf-protection"
  if [ "$static" = yes ]; then
    for object in "$work"/objects/*/*.o; do
      readelf -nW "$object" | grep -q 'x86 feature: IBT, SHSTK' ||
        fail "$(basename "$object") is not marked IBT, SHSTK: not built with -fcf-protection"
    done
  fi
fi

if [ "$static" = no ]; then
  # The C++ runtime is linked in from the system's static library, the C
  # library is shared: the package depends on libc6 alone.
  note "Depends: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -f "$deb" Depends | grep -q 'libc6' ||
    fail "the package does not depend on libc6"
  ! nm -D "$binary" | grep -q '@GLIBCXX_' ||
    fail "ranker takes symbols from the shared libstdc++: not linked in"
else
  # Both runtimes are linked in: the package depends on nothing, and
  # ranker takes nothing from libstdc++ (no shared library at all, above).
  depends=$(dpkg-deb -f "$deb" Depends)
  note "Depends: ${depends:-nothing}"
  [ -z "$depends" ] || fail "the static ranker's package depends on $depends"
fi
! dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6' ||
  fail "the package depends on libstdc++6: the C++ runtime is not linked in"

# The licence, as Debian's machine-readable copyright file: its holder and
# its text are LICENSE's.
copyright=$work/unpacked/usr/share/doc/ranker/copyright
[ -f "$copyright" ] || fail "the package has no copyright file"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$copyright" || fail "the copyright file is not machine-readable"
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
grep -qxF "Copyright: $holder" "$copyright" || fail "the copyright file does not name $holder"
sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '1{/^$/d;}' >"$work/terms"
sed '1,/^License: Expat$/d' "$copyright" | sed 's/^ //; s/^\.$//' |
  cmp -s - "$work/terms" || fail "the copyright file's licence text is not LICENSE's"
changelog=$work/unpacked/usr/share/doc/ranker/changelog.gz
[ -f "$changelog" ] || fail "the package has no changelog.gz"
[ "$(gzip -dc "$changelog" | head -n 1)" = "ranker ($version) unstable; urgency=medium" ] ||
  fail "the changelog's latest entry is not for $version: $(gzip -dc "$changelog" | head -n 1)"

# What the package holds, before it is installed.
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/contents"
expectInPackage() {
  grep -qx "$1" "$work/contents" || fail "the package lacks $1"
}
expectInPackage ./usr/bin/ranker
expectInPackage ./usr/share/man/man1/ranker.1.gz
expectInPackage ./usr/share/doc/ranker/copyright
expectInPackage ./usr/share/doc/ranker/changelog.gz
expectInPackage ./usr/lib/systemd/system/ranker@.service
expectInPackage ./usr/lib/systemd/system/ranker@.timer
! grep -qx ./usr/share/man/man1/ranker.1 "$work/contents" ||
  fail "the manual page is in the package uncompressed"
if [ -f "$source/README.md" ]; then
  expectInPackage ./usr/share/doc/ranker/README.md
else
  note "no README.md in the source tree: not looked for in the package"
fi
[ "$(dpkg-deb -f "$deb" Package)" = ranker ] || fail "the package is not named ranker"

# --path-include: some container images exclude manual pages and documents
# from every installation; this package's own must be installed all the same.
note "installing"
dpkg -i --path-include='/usr/share/man/man1/ranker.1.gz' \
  --path-include='/usr/share/doc/ranker/*' "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
installed=yes
[ -x /usr/bin/ranker ] || fail "/usr/bin/ranker was not installed"
[ -f /usr/share/man/man1/ranker.1.gz ] || fail "the manual page was not installed"
/usr/bin/ranker --version | grep -q '^ranker [0-9]' ||
  fail "the installed ranker does not answer --version"

# The same demo board twice: once for the installed, once for the built ranker.
for copy in installed built; do
  mkdir "$work/$copy"
  cp "$source/examples/demo/RANKER.CFG" "$work/$copy/RANKER.CFG"
  "$build/make_userfile" "$source/examples/demo/users.txt" "$work/$copy/USERFILE.DAT"
done
runBoard() {  # DIR PROGRAM: a run as from cron, with no terminal
  status=0
  (cd "$1" && LC_ALL=C setsid -w "$2" </dev/null >"$work/$(basename "$1").out" \
    2>"$work/$(basename "$1").err") || status=$?
  [ "$status" -eq 0 ] || fail "$2 on the demo board: exit status $status"
}
note "running the installed and the built ranker on the demo board"
runBoard "$work/installed" /usr/bin/ranker
runBoard "$work/built" "$build/ranker"

count=0
for name in $(grep -v '^#' "$source/tests/data/bulletins.txt"); do
  [ -s "$work/installed/$name" ] || fail "the installed ranker did not write $name"
  cmp -s "$work/installed/$name" "$work/built/$name" ||
    fail "$name differs between the installed and the built ranker"
  count=$((count + 1))
done
[ "$(ls -A "$work/installed" | wc -l)" -eq $((count + 2)) ] ||
  fail "the installed ranker left other files: $(ls -A "$work/installed")"
cmp -s "$work/installed.err" "$work/built.err" ||
  fail "the console text differs between the installed and the built ranker"
note "$count bulletins identical"

note "rendering the installed manual page"
MANPAGER=cat MANWIDTH=80 man -l /usr/share/man/man1/ranker.1.gz >"$work/page" 2>"$work/page.err" ||
  { cat "$work/page.err" >&2; fail "man -l failed"; }
grep -q RANKER.CFG "$work/page" || fail "the rendered page does not mention RANKER.CFG"
grep -q '^SYNOPSIS' "$work/page" || fail "the page did not render (no SYNOPSIS heading)"

note "the systemd units"
# The service's /tmp is private, so its board cannot be under /tmp, where a
# clone of the project (and so the build tree) may well be: it goes where
# boards live, under /srv.
mkdir -p /srv
service_parent=$(mktemp -d /srv/ranker-service-check.XXXXXX)
chmod 755 "$service_parent"
service_status=0
sh "$source/tests/packaging/check_service.sh" /usr/lib/systemd/system "$service_parent" \
  "$build/make_userfile" "$work/built" "$source/README.md" || service_status=$?
rm -rf "$service_parent"
[ "$service_status" -eq 0 ] || fail "the systemd units (check_service.sh)"

note "removing"
dpkg -r ranker >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
installed=no
[ ! -e /usr/bin/ranker ] || fail "/usr/bin/ranker is still there after dpkg -r"
[ ! -e /usr/share/man/man1/ranker.1.gz ] || fail "the manual page is still there after dpkg -r"
[ ! -e /usr/lib/systemd/system/ranker@.service ] || fail "ranker@.service is still there after dpkg -r"

note "all checks passed"
