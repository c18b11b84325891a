#!/bin/sh
# check_deb.sh BUILD_DIR [PACKAGE_DIR]
#
# Builds the Debian package from a configured build tree and checks it as a
# distribution would, for the build's linkage (the C library shared by
# default; both runtimes shared; or the static PIE):
# `lintian --pedantic --show-overrides` finds no error, warning or
# hardening tag, no override of a static binary's tag and none unused;
# `hardening-check` passes on the packaged binary for everything but
# control-flow protection (the static PIE, which it cannot read, is looked
# at in its ELF header and in the project's own objects); `file` and
# `readelf` tell what the binary needs, and the package's Depends,
# Built-Using and Static-Built-Using say the same; the copyright file holds
# LICENSE and names, with its licence, each other package's code the
# binary carries; the changelog holds the project's version. Then installs
# it with dpkg, runs the installed /usr/bin/ranker on the demo board and
# compares its eighteen bulletins byte for byte with those of the build
# tree's ranker, renders the installed manual page, checks the systemd
# units (check_service.sh), and purges the package again, as README.md says.
# Run as root on Debian or a derivative; needs dpkg-dev, man-db, lintian,
# devscripts, systemd and strace; exits 77 (skipped) when not root. The .deb
# is left in PACKAGE_DIR when one is given.
#
# A cross build's package (arm64, armhf) is checked as far as this machine
# can: everything up to the install, which dpkg refuses for a foreign
# architecture; it needs no root.
set -eu

fail() {
  echo "check_deb: FAIL: $*" >&2
  exit 1
}
note() {
  echo "check_deb: $*"
}

[ $# -ge 1 ] || { echo "usage: check_deb.sh BUILD_DIR [PACKAGE_DIR]" >&2; exit 2; }
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build tree"
# The package's architecture: a cross build's toolchain file names it
# (cmake/linux-cross.cmake), else it is this machine's.
architecture=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' \
  "$build/CPackConfig.cmake")
native=$(dpkg --print-architecture)
architecture=${architecture:-$native}
# 77: skipped, as CTest counts it.
[ "$architecture" != "$native" ] || [ "$(id -u)" -eq 0 ] ||
  { echo "check_deb: skipped: installing the package needs root"; exit 77; }
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
for tool in dpkg-shlibdeps:dpkg-dev man:man-db lintian:lintian hardening-check:devscripts \
    systemd-analyze:systemd strace:strace file:file readelf:binutils; do
  command -v "${tool%%:*}" >/dev/null 2>&1 ||
    fail "${tool%%:*} is missing: apt-get install -y ${tool#*:}"
done
if [ "$architecture" = "$native" ] &&
  dpkg-query -W -f='${Status}' ranker 2>/dev/null | grep -q 'ok installed'; then
  fail "a ranker package is already installed; remove it first (dpkg --purge ranker)"
fi

work=$(mktemp -d)
installed=no
cleanUp() {
  if [ "$installed" = yes ]; then dpkg --purge ranker >/dev/null 2>&1 || true; fi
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
if [ "$architecture" = "$native" ]; then
  version=$("$build/ranker" --version | sed -n '1s/^ranker //p')
else
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
fi
[ "$(dpkg-deb -f "$deb" Architecture)" = "$architecture" ] ||
  fail "the package is for $(dpkg-deb -f "$deb" Architecture), not $architecture"
[ "$(basename "$deb")" = "ranker_${version}_$architecture.deb" ] ||
  fail "the package's file name does not carry ranker $version"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  fail "the package's version is $(dpkg-deb -f "$deb" Version), ranker says $version"

# How the build tree links ranker (CMakeLists.txt): the C library shared
# and the C++ runtime linked in (the default), both runtimes shared, or
# both linked in, a static PIE.
linkage=shared-c-library
grep -qx 'RANKER_STATIC_C_LIBRARY:BOOL=ON' "$build/CMakeCache.txt" && linkage=static-pie
grep -qx 'RANKER_STATIC_CXX_RUNTIME:BOOL=OFF' "$build/CMakeCache.txt" && linkage=shared
note "linkage: $linkage"
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
binary=$work/unpacked/usr/bin/ranker

# No error, no warning and no hardening tag, pedantic checks included; no
# override of a tag that a static binary gives, and none unused. Whatever
# else lintian notes (information, overrides) is shown. The static PIE,
# of the shared objects' ELF type with no interpreter, is taken for a
# library that needs nothing: that one warning is shown for it, not hidden.
note "lintian --pedantic --show-overrides"
lintian --pedantic --display-info --display-experimental --show-overrides "$deb" \
  >"$work/lintian" 2>"$work/lintian.err" || true
sed 's/^/check_deb:   /' "$work/lintian"
static_tags='shared-library-lacks-prerequisites|statically-linked-binary|library-not-linked-against-libc'
if [ "$linkage" = static-pie ]; then
  grep -Eq "^W: ranker: shared-library-lacks-prerequisites \[usr/bin/ranker\]$" "$work/lintian" ||
    fail "lintian does not show the static PIE's shared-library-lacks-prerequisites"
  grep -Ev "^W: ranker: shared-library-lacks-prerequisites \[usr/bin/ranker\]$" "$work/lintian" \
    >"$work/lintian.rest"
else
  cp "$work/lintian" "$work/lintian.rest"
fi
if grep -qE '^(E|W): |hardening-no-' "$work/lintian.rest"; then
  fail "lintian finds an error, a warning or a hardening tag in the package"
fi
! grep -Eq "^O: .*($static_tags)" "$work/lintian" ||
  fail "an override hides a tag of a static binary"
! grep -q 'unused-override' "$work/lintian" || fail "the package carries an override lintian does not use"
! grep -v 'running with root privileges' "$work/lintian.err" | grep -q . ||
  { cat "$work/lintian.err" >&2; fail "lintian failed"; }

# The flags Debian's packages are built with, by hardening-check itself,
# which must find every one but control-flow protection: the linker marks
# that only when every object linked in carries it, and Debian 12's C
# start-up files do not. Stack-clash probes it finds only in a frame
# larger than a page (ranker has none), and says "unknown", which passes.
note "hardening-check --nocfprotection"
if [ "$linkage" != static-pie ]; then
  status=0
  hardening-check --nocfprotection "$binary" >"$work/hardening" 2>&1 || status=$?
  sed 's/^/check_deb:   /' "$work/hardening"
  [ "$status" -eq 0 ] || fail "hardening-check exits $status on the packaged ranker"
  grep -q '^ Control flow integrity: .*(ignored)$' "$work/hardening" ||
    fail "hardening-check did not look for control-flow protection"
else
  hardening-check "$binary" >"$work/hardening" 2>&1 || true
  sed 's/^/check_deb:   /' "$work/hardening"
  # hardening-check takes a static PIE, of the shared objects' ELF type
  # and with no interpreter, for a shared library, and finds no stack
  # protector or fortified call in it, stripped and with the C library's
  # code linked in. What it can still see it must find; the other three
  # are checked directly below.
  for item in 'Read-only relocations' 'Immediate binding'; do
    grep -q "^ $item: yes" "$work/hardening" || fail "hardening-check: $item is not yes"
  done
  readelf -hW "$binary" | grep -Eq '^ *Type: *DYN ' ||
    fail "ranker is not of the ELF type DYN: not position-independent"
  readelf -dW "$binary" | grep -Eq '\(FLAGS_1\) .* PIE' ||
    fail "ranker's dynamic section lacks FLAGS_1 PIE"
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
fi
# The code is built with -fcf-protection all the same: its functions begin
# with end-branch marks, which the unmarked executable leaves unenforced.
# (x86-64's marks: ARM's compilers have no such flag.)
if [ "$architecture" = amd64 ]; then
  objdump -d "$binary" | grep -q 'endbr64' ||
    fail "the code has no end-branch marks: not built with -fcf-protection"
fi

# What the binary needs, as file and readelf tell, and what the package
# says it depends on and was built with.
note "file: $(file -b "$binary")"
readelf -dW "$binary" | sed -n 's/.*(NEEDED) *Shared library: \[\(.*\)\]/\1/p' >"$work/needed"
note "needed: $(tr '\n' ' ' <"$work/needed")"
depends=$(dpkg-deb -f "$deb" Depends)
built_using=$(dpkg-deb -f "$deb" Built-Using)
static_built_using=$(dpkg-deb -f "$deb" Static-Built-Using)
note "Depends: ${depends:-nothing}"
note "Built-Using: ${built_using:-nothing}"
note "Static-Built-Using: ${static_built_using:-nothing}"
# sourceOf LIBRARY: "SOURCE (= VERSION)" of the package holding the static
# LIBRARY the compiler links.
sourceOf() {
  path=$(realpath "$("$compiler" -print-file-name="$1")")
  owner=$(dpkg-query -S "$path" | sed 's/:.*//')
  dpkg-query -W -f='${source:Package} (= ${source:Version})' "$owner"
}
gcc_source=$(sourceOf libstdc++.a)
glibc_source=$(sourceOf libc.a)
case "$linkage" in
  shared-c-library)
    file -b "$binary" | grep -q 'dynamically linked' || fail "ranker is not dynamically linked"
    grep -qx 'libc.so.6' "$work/needed" || fail "ranker does not need libc.so.6"
    ! grep -Eq '^lib(stdc\+\+|gcc_s)' "$work/needed" ||
      fail "ranker needs the shared C++ runtime: $(tr '\n' ' ' <"$work/needed")"
    echo "$depends" | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' ||
      fail "the package does not depend on libc6 (>= VERSION)"
    ! echo "$depends" | grep -Eq 'libstdc\+\+6|libgcc-s1' ||
      fail "the package depends on the shared C++ runtime: $depends"
    [ "$static_built_using" = "$gcc_source" ] ||
      fail "Static-Built-Using is '$static_built_using', the C++ runtime is of $gcc_source"
    [ -z "$built_using" ] || fail "Built-Using names $built_using; no licence asks it here"
    carried="gcc"
    ;;
  static-pie)
    file -b "$binary" | grep -q 'static-pie linked' || fail "ranker is not a static PIE"
    [ ! -s "$work/needed" ] || fail "the static ranker needs $(tr '\n' ' ' <"$work/needed")"
    ! readelf -lW "$binary" | grep -q 'INTERP' ||
      fail "ranker has a program interpreter: not linked statically"
    [ -z "$depends" ] || fail "the static ranker's package depends on $depends"
    [ "$built_using" = "$glibc_source" ] ||
      fail "Built-Using is '$built_using', the C library is of $glibc_source"
    [ "$static_built_using" = "$gcc_source, $glibc_source" ] ||
      fail "Static-Built-Using is '$static_built_using', not $gcc_source, $glibc_source"
    carried="gcc glibc"
    ;;
  shared)
    grep -qx 'libc.so.6' "$work/needed" || fail "ranker does not need libc.so.6"
    grep -q '^libstdc++' "$work/needed" || fail "ranker does not need the shared libstdc++"
    echo "$depends" | grep -q 'libstdc++6' || fail "the package does not depend on libstdc++6"
    [ -z "$built_using$static_built_using" ] ||
      fail "the package names sources it does not carry: $built_using $static_built_using"
    carried=""
    ;;
esac

# The licence, as Debian's machine-readable copyright file: its holder and
# its text are LICENSE's, and it names each other package's code that the
# binary carries (above), with that code's licence: the GCC runtime under
# the GPL-3 with its exception, whose text is the project's copy; the C
# library under the LGPL-2.1, with the notice its section 6 asks for.
copyright=$work/unpacked/usr/share/doc/ranker/copyright
[ -f "$copyright" ] || fail "the package has no copyright file"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$copyright" || fail "the copyright file is not machine-readable"
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
grep -qxF "Copyright: $holder" "$copyright" || fail "the copyright file does not name $holder"
sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '1{/^$/d;}' >"$work/terms"
sed '1,/^License: Expat$/d' "$copyright" | awk '!/^ / { exit } { print }' | sed 's/^ //; s/^\.$//' |
  cmp -s - "$work/terms" || fail "the copyright file's licence text is not LICENSE's"
# licenceText NAME: the text of the stand-alone paragraph "License: NAME".
licenceText() {
  awk -v name="License: $1" '$0 == name { on = 1; next } on && !/^ / { exit }
    on { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' "$copyright"
}
comment=$(sed -n '/^Comment:/,/^$/p' "$copyright")
for piece in gcc glibc; do
  case "$piece" in
    gcc) words='libstdc++ and libgcc'; licence='GPL-3+ with GCC-exception-3.1'; from=$gcc_source ;;
    glibc) words='The GNU C Library'; licence='LGPL-2.1+'; from=$glibc_source ;;
  esac
  if echo " $carried " | grep -q " $piece "; then
    echo "$comment" | grep -qF "$words" || fail "the copyright file does not name $words"
    echo "$comment" | tr -s ' \n' '  ' | grep -qF "$from" ||
      fail "the copyright file does not name the source of $words, $from"
    licenceText "$licence" >"$work/licence"
    [ -s "$work/licence" ] || fail "the copyright file has no paragraph License: $licence"
  else
    ! grep -qF "$words" "$copyright" || fail "the copyright file names $words, which ranker does not carry"
    ! grep -qxF "License: $licence" "$copyright" || fail "the copyright file has the licence $licence, unused"
  fi
done
if echo " $carried " | grep -q " gcc "; then
  licenceText 'GPL-3+ with GCC-exception-3.1' | grep -q '/usr/share/common-licenses/GPL-3' ||
    fail "the GPL-3 paragraph does not point at /usr/share/common-licenses/GPL-3"
  licenceText 'GPL-3+ with GCC-exception-3.1' | sed '1,/^GCC RUNTIME LIBRARY EXCEPTION$/{/^GCC RUNTIME LIBRARY EXCEPTION$/!d;}' |
    cmp -s - "$source/packaging/debian/gcc-runtime-library-exception" ||
    fail "the copyright file's GCC Runtime Library Exception is not the project's copy"
fi
if echo " $carried " | grep -q " glibc "; then
  licenceText 'LGPL-2.1+' | grep -q '/usr/share/common-licenses/LGPL-2.1' ||
    fail "the LGPL-2.1 paragraph does not point at /usr/share/common-licenses/LGPL-2.1"
  echo "$comment" | grep -q 'section 6' || fail "the copyright file lacks the LGPL's relinking notice"
fi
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
# The documents compressed as Policy 12.3 asks, gzip -9n: the same bytes
# as gzip -9n makes of the source; the developers' README.md not at all.
for document in README:doc/README.installed NEWS:NEWS; do
  expectInPackage "./usr/share/doc/ranker/${document%%:*}.gz"
  gzip -9nc "$source/${document#*:}" |
    cmp -s - "$work/unpacked/usr/share/doc/ranker/${document%%:*}.gz" ||
    fail "${document%%:*}.gz is not ${document#*:} compressed with gzip -9n"
done
! grep -q '^./usr/share/doc/ranker/README\.md' "$work/contents" ||
  fail "the package carries the developers' README.md"
[ "$(dpkg-deb -f "$deb" Package)" = ranker ] || fail "the package is not named ranker"

if [ "$architecture" != "$native" ]; then
  note "a package for $architecture: not installed on this $native machine"
  note "all checks passed"
  exit 0
fi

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
# The sysop's reference whole: every section of it in the installed page.
for section in OPTIONS FILES 'LETTER CASE' GUARANTEES CONFINEMENT 'EXIT STATUS' \
    ENVIRONMENT SCHEDULING 'REPORTING BUGS'; do
  grep -qx "$section" "$work/page" || fail "the installed manual page has no section $section"
done
[ -f /usr/share/doc/ranker/README.gz ] || fail "the short README was not installed"
gzip -dc /usr/share/doc/ranker/README.gz | grep -q 'man ranker' ||
  fail "the installed README does not point at man ranker"

note "the systemd units"
# The service's /tmp is private, so its board cannot be under /tmp, where a
# clone of the project (and so the build tree) may well be: it goes where
# boards live, under /srv.
mkdir -p /srv
service_parent=$(mktemp -d /srv/ranker-service-check.XXXXXX)
chmod 755 "$service_parent"
service_status=0
sh "$source/tests/packaging/check_service.sh" /usr/lib/systemd/system "$service_parent" \
  "$build/make_userfile" "$work/built" "$source" || service_status=$?
rm -rf "$service_parent"
[ "$service_status" -eq 0 ] || fail "the systemd units (check_service.sh)"

note "purging"
dpkg --purge ranker >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
installed=no
[ ! -e /usr/bin/ranker ] || fail "/usr/bin/ranker is still there after dpkg --purge"
[ ! -e /usr/share/man/man1/ranker.1.gz ] || fail "the manual page is still there after dpkg --purge"
[ ! -e /usr/lib/systemd/system/ranker@.service ] || fail "ranker@.service is still there after dpkg --purge"
# Not left in the "rc" state, as dpkg -r leaves a package with a postrm.
state=$(dpkg-query -W -f='${db:Status-Abbrev}' ranker 2>/dev/null || true)
[ -z "$state" ] || [ "$state" = "un " ] || fail "after dpkg --purge the package is in the state '$state'"

note "all checks passed"
