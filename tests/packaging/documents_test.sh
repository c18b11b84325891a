#!/bin/sh
# documents_test.sh SOURCE_DIR RANKER MAKE_USERFILE UNIT_DIR
# What README.md and the manual page tell a sysop to type does what they
# say:
#   - the cron line, taken from README.md as it stands (the manual page has
#     the same), run by sh with the built ranker on PATH: a night that
#     fails or warns prints the diagnostic line and the status, a good one
#     prints nothing, so cron mails only the first;
#   - the drop-in that lets the service write a display folder outside the
#     board, in both, adds ReadWritePaths= to the unit's own;
#   - installed with --prefix ~/.local, the units' folder is named as
#     install puts it (<prefix>/UNIT_DIR) and linked with systemctl link;
#   - the package is removed with dpkg --purge.
set -eu
source=$1
ranker=$2
make_userfile=$3
unit_dir=$4
readme=$source/README.md
page=$source/doc/ranker.1.in

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The cron line -------------------------------------------------------------
cron=$(grep -E '^30 4 \* \* \*  ranker -q -C /srv/bbs ' "$readme" || true)
[ "$(printf '%s\n' "$cron" | grep -c .)" -eq 1 ] ||
  { echo "FAIL: README.md has not one cron line that keeps the diagnostic: $cron" >&2; exit 1; }
# The manual page's line, its quotes as roff writes them.
sed -n 's/\\(aq/'"'"'/g; s/\\-/-/g; /^30 4 \* \* \*  ranker -q -C \/srv\/bbs /p' "$page" |
  grep -qxF "$cron" || fail "the manual page's cron line is not README.md's"
command=${cron#30 4 \* \* \*  }
mkdir "$work/bin"
cp "$ranker" "$work/bin/ranker"

# cronRun NAME EXPECTED...: the line in the board $work/NAME, as cron runs
# it (sh, a PATH of the system's and ranker's folder); its whole output
# must be the EXPECTED lines, none for an empty output.
cronRun() {
  name=$1
  shift
  board=$work/$name
  line=$(printf '%s\n' "$command" | sed "s|-C /srv/bbs|-C '$board'|")
  (cd / && env -i PATH="$work/bin:/usr/bin:/bin" sh -c "$line" >"$work/$name.mail" 2>&1) || true
  : >"$work/$name.wanted"
  for expected in "$@"; do printf '%s\n' "$expected" >>"$work/$name.wanted"; done
  if cmp -s "$work/$name.mail" "$work/$name.wanted"; then
    echo "ok    cron line, $name: $(wc -l <"$work/$name.mail") lines mailed"
  else
    fail "cron line, $name: mails
$(cat "$work/$name.mail")
wanted
$(cat "$work/$name.wanted")"
  fi
}
for name in good missing-configuration empty-user-file; do
  mkdir "$work/$name"
  cp "$source/examples/demo/RANKER.CFG" "$work/$name/RANKER.CFG"
  "$make_userfile" "$source/examples/demo/users.txt" "$work/$name/USERFILE.DAT"
done
rm "$work/missing-configuration/RANKER.CFG"
: >"$work/empty-user-file/USERFILE.DAT"
cronRun good
cronRun missing-configuration \
  "ranker: RANKER.CFG: No such file or directory in $work/missing-configuration" \
  "ranker: failed with status 2"
cronRun empty-user-file \
  "ranker: warning: USERFILE.DAT holds no users, so the bulletins list nobody"

# --- The drop-in for a display folder ------------------------------------------
for document in "$readme" "$page"; do
  if grep -A 3 -x '\[Service\]' "$document" | grep -qx 'ReadWritePaths=/srv/display'; then
    echo "ok    $(basename "$document"): the drop-in adds ReadWritePaths=/srv/display"
  else
    fail "$(basename "$document") shows no [Service] drop-in with ReadWritePaths= for a display folder"
  fi
  grep -q 'systemctl edit ranker@' "$document" ||
    fail "$(basename "$document") does not say how to make the drop-in (systemctl edit)"
done
grep -qx 'ReadWritePaths=%f' "$source/packaging/systemd/ranker@.service.in" ||
  fail "the service no longer has ReadWritePaths=%f, which the drop-in adds to"

# --- The units of an installation in ~/.local ----------------------------------
stated=$(grep -o '`~/.local/[^`]*`' "$readme" | tr -d '`' | grep 'systemd' | sort -u | head -n 1)
if [ "$stated" = "~/.local/$unit_dir" ]; then
  echo "ok    README.md: the units of ~/.local are in ~/.local/$unit_dir"
else
  fail "README.md says the units go to '$stated'; cmake --install puts them in ~/.local/$unit_dir"
fi
grep -q "systemctl link ~/.local/$unit_dir/ranker@.service" "$readme" ||
  fail "README.md does not link the units of ~/.local with systemctl link"

# --- Removing the package --------------------------------------------------------
grep -q 'dpkg --purge ranker' "$readme" || fail "README.md does not say dpkg --purge ranker"
! grep -Eq 'dpkg -r ranker`? removes' "$readme" || fail "README.md still says dpkg -r removes the package"

[ "$failures" -eq 0 ] || exit 1
echo "documents: all checks passed"
