"""What a Windows sysop meets around a run of ranker.exe, under wine: the
slash forms of the options, arguments that are not options, --check's
prediction for a bulletin another program holds open, and the version
resource and manifest of the .exe.

The runner's arguments: WINE RANKER_EXE HOLD_UNSHARED_EXE WINDRES VERSION.
Wine runs in WINEPREFIX when it is set (scripts/windows.sh sets it), else
in a prefix of the case's own, removed with it. Every run is under
`setsid -w`, so there is no console and the display goes to standard
error."""

import hashlib
import os
import re
import shutil
import subprocess
from pathlib import Path

import support
from support import Skip, say


class InterfaceCase:
    def __init__(self, name, arguments, work):
        wine, exe, hold_unshared, windres, version = arguments
        if not wine or not os.access(wine, os.X_OK):
            raise Skip("no wine to run ranker.exe under (package wine64)")
        self.name, self.work, self.failed = name, Path(work), False
        self.wine, self.exe, self.hold_unshared = wine, exe, hold_unshared
        self.windres, self.version = windres, version
        self.env = dict(os.environ, WINEDEBUG="-all")
        self.env.setdefault("WINEPREFIX", str(self.work / "prefix"))
        subprocess.run([wine, "wineboot.exe", "--init"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def problem(self, text):
        say(f"    FAIL: {text}")
        self.failed = True

    def board(self, name):
        """A board that a run completes in: a configuration, an empty user
        file, and an earlier run's bulletin, so that a write would show."""
        board = self.work / name
        shutil.rmtree(board, ignore_errors=True)
        board.mkdir()
        (board / "RANKER.CFG").write_bytes(b"THE SAMPLE BOARD\r\n100\r\n29\r\n")
        (board / "USERFILE.DAT").write_bytes(b"")
        (board / "ZTIME.TXT").write_bytes(b"an earlier bulletin")
        stamp = 981173106  # 2001-02-03 04:05:06 UTC
        for path in board.iterdir():
            os.utime(path, (stamp, stamp))
        return board

    def run(self, board, *command):
        result = subprocess.run(["setsid", "--wait", *map(str, command)], cwd=board,
                                stdin=subprocess.DEVNULL, capture_output=True, env=self.env)
        return support.Run(support.shell_status(result.returncode), result.stdout, result.stderr)

    def run_exe(self, board, *arguments):
        return self.run(board, self.wine, self.exe, *arguments)

    def close(self):
        if self.env["WINEPREFIX"] == str(self.work / "prefix"):
            wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
            subprocess.run([wineserver, "-k"], env=self.env, stderr=subprocess.DEVNULL)


def state(board):
    """Every file's name, size, times to the nanosecond and bytes."""
    return sorted((p.name, s.st_size, s.st_mtime_ns, s.st_ctime_ns,
                   hashlib.md5(p.read_bytes()).hexdigest())
                  for p in board.iterdir() for s in [p.stat()])


SLASH_FORMS = [("/?", "--help"), ("/help", "--help"), ("/HELP", "--help"), ("/Help", "--help"),
               ("/check", "--check"), ("/CHECK", "--check"), ("/version", "--version"),
               ("/Version", "--version")]


def case_slash_forms(c):
    """Each slash form, in any letter case, answers as its long form does."""
    for slash, long in SLASH_FORMS:
        board, twin = c.board("slash"), c.board("long")
        before = state(board)
        a, b = c.run_exe(board, slash), c.run_exe(twin, long)
        if (a.status, a.out, a.err) != (b.status, b.out, b.err):
            c.problem(f"{slash} answers not as {long}: status {a.status} and {b.status}")
        if a.status != 0:
            c.problem(f"{slash}: status {a.status}")
        if not a.out:
            c.problem(f"{slash}: nothing on standard output")
        if state(board) != before:
            c.problem(f"{slash} changed the board")


REFUSED = ["--chek", "-h", "-V", "/x", "foo", "", "-?", "/h", "/checks", "--Check"]


def case_refused_arguments(c):
    """Not an option, not even the forms other tools take: nothing is
    read, written or shown; one line names it; status 64."""
    for argument in REFUSED:
        board = c.board("board")
        before = state(board)
        run = c.run_exe(board, argument)
        wanted = f"ranker: '{argument}' is not an option. Try 'ranker /?'.\r\n".encode()
        if run.status != 64 or run.out or run.err != wanted or state(board) != before:
            c.problem(f"'{argument}': status {run.status}, standard error: {run.err!r}")
        else:
            say(f"    '{argument}' refused")


def case_check_sees_a_held_bulletin(c):
    """A bulletin another program holds open without sharing: --check's
    look opens nothing for writing, so it is not refused and the holder
    is not disturbed; its note names the 32 a run on a twin board stops
    with, at the site the twin's report gives."""
    board, twin = c.board("check"), c.board("twin")
    for directory in (board, twin):
        (directory / "ZUPF.ANS").write_bytes(b"held by the host")
    before = state(board)
    checked = c.run(board, c.wine, c.hold_unshared, "ZUPF.ANS", c.exe, "--check")
    ran = c.run(twin, c.wine, c.hold_unshared, "ZUPF.ANS", c.exe)
    if checked.status != 0:
        c.problem(f"--check: status {checked.status}: {checked.out + checked.err!r}")
    if ran.status != 32:
        c.problem(f"the run: status {ran.status}")
    note = (b"note: ZUPF.ANS is held open now by another program that shares it"
            b" with none: a run would stop here with code 32 unless it is let go"
            b" first\r")
    if note not in checked.out.split(b"\n"):
        c.problem(f"--check gives no note of the holder: {checked.out[-400:]!r}")
    if not ran.out.startswith(b"Runtime error 032 at 0003:0010."):
        c.problem(f"the run's report: {ran.out!r}")
    if state(board) != before:
        c.problem("--check changed the board")


def case_resources(c):
    """The version resource and the manifest, as windres reads them back."""
    if not c.windres or shutil.which(c.windres) is None:
        raise Skip(f"no {c.windres or 'windres'}")
    read = subprocess.run([c.windres, "-i", c.exe, "-O", "rc"], capture_output=True, text=True)
    if read.returncode:
        c.problem(f"windres cannot read the resources: {read.stderr}")
    rc = read.stdout
    for wanted in ['VALUE "ProductName", "ranker"',
                   f'VALUE "ProductVersion", "{c.version}"', f'VALUE "FileVersion", "{c.version}"',
                   'VALUE "LegalCopyright", "Copyright (c) 2026 the ranker authors; MIT License"',
                   'VALUE "OriginalFilename", "ranker.exe"',
                   'requestedExecutionLevel level=""asInvoker""',
                   'supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""']:
        if wanted not in rc:
            c.problem(f"the resources lack: {wanted}")
    if rc.count("RT_MANIFEST") != 1:
        c.problem("not exactly one manifest")
    major, minor, patch = c.version.split(".")
    if f"FILEVERSION {major}, {minor}, {patch}, 0" not in rc:
        c.problem(f"FILEVERSION is not {c.version}")


def case_help_says_folder(c):
    """Windows' words: folders, and the slash forms."""
    out = c.run_exe(c.board("board"), "/?").out.decode(errors="replace")
    if "board's folder" not in out:
        c.problem("/? does not say folder")
    if "directory" in out:
        c.problem(f"/? says directory: {[l for l in out.splitlines() if 'directory' in l]}")
    if not re.search(r"^Usage: ranker \[/q\] \[-C FOLDER\] \[/check \| /\? \| /version\]\r$", out, re.M):
        c.problem(f"/?'s usage line: {out.splitlines()[:1]}")
    if "as --check, --help" not in out:
        c.problem("/? does not name the long forms")


CASES = {name.removeprefix("case_"): function for name, function in globals().items()
         if name.startswith("case_")}
