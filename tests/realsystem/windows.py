"""ranker.exe under wine, with the Linux build as the reference: the stop
table's rows that a Windows file system can hold.

The cross build tree gives ranker.exe and the wine it was configured
with; the Linux build tree gives ranker and make_userfile. Wine runs in
the caller's prefix (WINEPREFIX)."""

import os
import re
from pathlib import Path

import stops
import support
from support import Skip

WINE_HANG = 300  # a first run of wine may have to make its prefix


class Builds:
    """The cross build and the Linux reference build, or Skip."""

    def __init__(self, windows_build, native_build):
        self.exe = Path(windows_build) / "ranker.exe"
        self.native = Path(native_build) / "ranker"
        self.make_userfile = Path(native_build) / "make_userfile"
        self.wine = cached(Path(windows_build) / "CMakeCache.txt", "RANKER_WINE:FILEPATH")

    def check(self):
        if not self.wine or not os.access(self.wine, os.X_OK):
            raise Skip("wine is not installed (package wine64)")
        if not all(os.access(p, os.X_OK) for p in (self.native, self.make_userfile)):
            raise Skip(f"no Linux reference build in {self.native.parent}"
                       " (scripts/windows.sh makes one)")


def cached(cache, key):
    try:
        for line in cache.read_text().splitlines():
            if line.startswith(key + "="):
                return line.split("=", 1)[1]
    except OSError:
        pass
    return ""


def windows_rows():
    return [row for row in stops.stop_rows() if set(row.words()) <= stops.WINDOWS_WORDS]


def crlf_only(text):
    """Every line ends in CR LF, the last one too, and no CR stands
    anywhere else."""
    lines = text.count(b"\n")
    return (lines > 0 and text.endswith(b"\n") and text.count(b"\r") == lines
            and text.count(b"\r\n") == lines)


def run_row(case, row, builds):
    """A row under wine as under Linux: the same status, standard output
    and files as the reference build's; the report; every line on standard
    error ending in CR LF; and a diagnostic of one sentence naming the
    file (and, for a missing input, the folder)."""
    builds.check()
    linux = stops.set_up(case, row, case.work / f"{row.name}-linux").dir
    windows = stops.set_up(case, row, case.work / f"{row.name}-windows").dir
    native = case.run_in(linux, env=dict(os.environ, LC_ALL="C"), program=builds.native)
    ran = case.run_in(windows, [builds.wine], program=builds.exe,
                      env=dict(os.environ, WINEDEBUG="-all"), hang=WINE_HANG)
    if native.status != row.code or ran.status != row.code:
        case.problem(f"status: Linux {native.status}, Windows {ran.status}, wanted {row.code}")
    if native.out != ran.out:
        case.problem(f"standard output differs: {ran.out[:80]!r}")
    linux_files, windows_files = support.snapshot(linux), support.snapshot(windows)
    for name in sorted(set(linux_files) | set(windows_files)):
        if linux_files.get(name) != windows_files.get(name):
            case.problem(f"{name} differs: Linux {linux_files.get(name, 'absent')},"
                         f" Windows {windows_files.get(name, 'absent')}")
    case.expect_report(ran, row.code, row.site)
    if not crlf_only(ran.err):
        case.problem("a line on standard error does not end in CR LF")
    expect_diagnostic(case, row, ran.err)


def expect_diagnostic(case, row, err):
    last = err.rstrip(b"\n").rsplit(b"\n", 1)[-1].rstrip(b"\r")
    if f"ranker: {row.file}: ".encode() not in last:
        case.problem(f"the diagnostic does not name {row.file}: {last!r}")
    # One sentence, as on Linux: the system's own text keeps no full stop
    # in front of what follows it (" in FOLDER") or at the end.
    if re.search(rb"\.( |$)", last):
        case.problem(f"the diagnostic is more than one sentence: {last!r}")
    missing = f"^ranker: {re.escape(row.file)}: [^.]+ in [A-Z]:\\\\".encode()
    if "remove" in row.words() and not re.match(missing, last):
        case.problem(f"the missing input's line does not name the folder: {last!r}")
