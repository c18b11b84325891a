#!/bin/sh
# documents_test.sh SOURCE_DIR RANKER MAKE_USERFILE UNIT_DIR
# What README.md and the manual page tell a sysop to type does what they
# say, and each document keeps to its reader:
#   - the cron line, taken from the manual page as it stands, run by sh
#     with the built ranker on PATH: a night that fails or warns prints
#     the diagnostic line and the status, a good one prints nothing, so
#     cron mails only the first;
#   - the manual page's drop-in that lets the service write a display
#     folder outside the board adds ReadWritePaths= to the unit's own;
#   - README.md: installed with --prefix ~/.local, the units' folder is
#     named as install puts it (<prefix>/UNIT_DIR) and linked with
#     systemctl link; the package is removed with dpkg --purge;
#   - README.md is a front page: under 300 lines, opening with its two
#     commands (a build that has the demo target, and scripts/test.sh);
#   - no sentence of one section of README.md, the manual page, doc/*.md
#     and bench/README.md is said again in another.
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
# The manual page's line, its quotes and minus signs as roff writes them.
cron=$(sed -n 's/\\(aq/'"'"'/g; s/\\-/-/g; /^30 4 \* \* \*  ranker -q -C \/srv\/bbs /p' "$page")
[ "$(printf '%s\n' "$cron" | grep -c .)" -eq 1 ] ||
  { echo "FAIL: the manual page has not one cron line that keeps the diagnostic: $cron" >&2; exit 1; }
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
for document in "$page"; do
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

# --- The front page -----------------------------------------------------------------
lines=$(wc -l <"$readme")
[ "$lines" -lt 300 ] || fail "README.md is $lines lines long; the front page keeps under 300"
first=$(sed -n '/^```sh$/,/^```$/p' "$readme" | sed -n '2,3p' | sed 's/  *#.*//')
[ "$first" = "cmake -S . -B build -DRANKER_TESTS=OFF && cmake --build build --target demo
bash scripts/test.sh" ] || fail "README.md does not open with its two commands: $first"
grep -q '^add_custom_target(demo$' "$source/CMakeLists.txt" || fail "the build has no target demo"
[ -f "$source/scripts/test.sh" ] || fail "there is no scripts/test.sh"
echo "ok    README.md: $lines lines, opening with the build of the demo and scripts/test.sh"

# --- Each fact once ------------------------------------------------------------------
# The prose of every section, roff and Markdown taken off, cut into
# sentences (and the parts of a sentence between its semicolons); a part
# of eight words or more may stand in one section only. Examples and code
# are left out: a command may be shown where it is used.
python3 - "$source" <<'PYTHON' || fail "a sentence is said in two sections (above)"
import re, sys
from pathlib import Path
source = Path(sys.argv[1])

def markdown_sections(path):
    section, code, out = "", False, {}
    for line in path.read_text().splitlines():
        if line.startswith("```"):
            code = not code
            continue
        if code or line.startswith("|") or line.startswith("    "):
            continue
        if line.startswith("#"):
            section = line.lstrip("# ")
            continue
        out.setdefault(f"{path.relative_to(source)}: {section}", []).append(line)
    return out

def roff_sections(path):
    section, example, out = "", False, {}
    for line in path.read_text().splitlines():
        if line.startswith((".EX", ".nf")):
            example = True
        if line.startswith((".EE", ".fi")):
            example = False
            continue
        if example or line.startswith(".\\\""):
            continue
        if line.startswith((".SH", ".SS")):
            section = line[4:].strip('"')
            continue
        line = re.sub(r"^\.[A-Z]+ ?", "", line)
        line = re.sub(r"\\f[BIRP]|\\\(aq|\\e|\\-|\\ ", lambda m: {"\\(aq": "'", "\\e": "\\", "\\-": "-", "\\ ": " "}.get(m.group(), ""), line)
        out.setdefault(f"{path.relative_to(source)}: {section}", []).append(line)
    return out

sections = {}
for document in [source / "README.md", source / "bench/README.md", *sorted((source / "doc").glob("*.md"))]:
    sections.update(markdown_sections(document))
sections.update(roff_sections(source / "doc/ranker.1.in"))
seen, repeated = {}, 0
for name, lines in sections.items():
    text = re.sub(r"[`*_\[\]()\"]", "", " ".join(lines)).lower()
    for part in re.split(r"(?<=[a-z0-9])[.;:!?](?:\s|$)", text):
        words = part.split()
        if len(words) < 8:
            continue
        key = " ".join(words)
        if key in seen and seen[key] != name:
            print(f"said twice, in '{seen[key]}' and '{name}': {key}")
            repeated += 1
        seen.setdefault(key, name)
print(f"{len(seen)} sentences in {len(sections)} sections")
sys.exit(1 if repeated else 0)
PYTHON

[ "$failures" -eq 0 ] || exit 1
echo "documents: all checks passed"
