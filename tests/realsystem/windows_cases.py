"""ranker.exe under wine around its runs, with the Linux build as the
reference: the eighteen bulletins of the demo board byte for byte, the
display with and without a console, files the host holds or guards, a
break while a write waits, --check, the usage, the version and the ZIP
package; and what a Windows sysop meets at the command line: the slash
forms, refused arguments, --check's prediction for a held bulletin, the
version resource and the manifest.

The runner's arguments: WINDOWS_BUILD NATIVE_BUILD (windows.Builds). Wine
runs in the caller's prefix (WINEPREFIX); every run is under `setsid -w`,
so there is no console and the display goes to standard error, but on the
console case's terminal."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import time
from pathlib import Path

import support
import windows
from support import BULLETINS, DEMO_DIR, NOBODY, SOURCE_DIR, Skip, say

WINE_ENV = dict(os.environ, WINEDEBUG="-all")
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"


class Result:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err


class WindowsCase(support.Case):
    """A case's builds, the native programs copied as every case's are."""

    def __init__(self, name, arguments, work):
        self.builds = windows.Builds(*arguments)
        self.builds.check()
        super().__init__(name, self.builds.native, self.builds.make_userfile, work)
        self.windows_build = Path(arguments[0])
        self.wine, self.exe = self.builds.wine, self.builds.exe
        self.demo = None

    def board(self, name, maker=None):
        board = self.new_board(self.work / name)
        if maker:
            maker(board)
        return board

    def run(self, directory, *command, env=WINE_ENV):
        """COMMAND in DIRECTORY with no console and nothing on standard
        input; its status and outputs, kept beside the board too."""
        result = subprocess.run(["setsid", "-w", *map(str, command)], cwd=directory,
                                stdin=subprocess.DEVNULL, capture_output=True, env=env)
        return Result(support.shell_status(result.returncode), result.stdout, result.stderr)

    def run_windows(self, directory, *arguments):
        return self.run(directory, self.wine, self.exe, *arguments)

    def run_native(self, directory, *arguments):
        return self.run(directory, self.builds.native, *arguments,
                        env=dict(os.environ, LC_ALL="C"))

    def windows_demo(self):
        """The demo board run by ranker.exe, for the cases that compare
        with its bulletins."""
        self.demo = self.board("demo-windows")
        result = self.run_windows(self.demo)
        if result.status != 0:
            self.problem(f"the demo board: status {result.status}")
        return self.demo

    def same_as_linux(self, name, maker, status):
        """The reference and ranker.exe on two copies of a board (the demo
        board, then MAKER on its directory) give STATUS, the same standard
        output and the same files."""
        linux, windows_board = self.board(f"{name}-linux", maker), self.board(f"{name}-windows", maker)
        native, ran = self.run_native(linux), self.run_windows(windows_board)
        if native.status != status or ran.status != status:
            self.problem(f"status: Linux {native.status}, Windows {ran.status}, wanted {status}")
        if native.out != ran.out:
            self.problem(f"standard output differs: {ran.out[:80]!r}")
        expect_same_tree(self, linux, windows_board)
        return native, ran


def expect_same_tree(c, linux, windows_board):
    left, right = support.snapshot(linux), support.snapshot(windows_board)
    for name in sorted(set(left) | set(right)):
        if left.get(name) != right.get(name):
            c.problem(f"the files differ: {name}: {left.get(name, 'absent')},"
                      f" {right.get(name, 'absent')}")


def crlf(c, text, what="not every line ends in CR LF"):
    if not windows.crlf_only(text):
        c.problem(what)


def unix(text):
    return text.replace(b"\r", b"")


# --- The demo board and its display -------------------------------------------

def lower_case_names(board):
    os.rename(board / "RANKER.CFG", board / "ranker.cfg")
    os.rename(board / "USERFILE.DAT", board / "userfile.dat")


def case_demo(c):
    c.same_as_linux("demo", None, 0)


def case_lower_case_inputs(c):
    c.same_as_linux("lower-case", lower_case_names, 0)


def case_eighteen_bulletins(c):
    demo = c.windows_demo()
    listed = sorted(name for name in os.listdir(demo) if name.endswith((".ANS", ".TXT")))
    if listed != sorted(BULLETINS):
        c.problem(f"the bulletins are not the eighteen: {' '.join(listed)}")


def case_display_without_console(c):
    """With no console, the display goes to standard error as plain text,
    with Windows line ends; the same bytes as the Linux build's otherwise."""
    native, ran = c.same_as_linux("display", None, 0)
    if not ran.err:
        c.problem("nothing on standard error")
    if unix(ran.err) != native.err:
        c.problem("the display differs from the Linux build's")
    if ran.err.count(b"\r") != ran.err.count(b"\n"):
        c.problem("not every line of the display ends in CR LF")


def case_bulletins_keep_their_letter_case(c):
    """An existing bulletin in other letter case is replaced under its own
    name, and truncated: the old files are longer than the new bulletins."""
    demo = c.windows_demo()
    board = c.board("bulletin-case")
    for name in ("ztime.ans", "Zupf.Txt"):
        (board / name).write_bytes(b"x" * 100000)
    result = c.run_windows(board)
    if result.status != 0:
        c.problem(f"status {result.status}")
    if not support.same_bytes(board / "ztime.ans", demo / "ZTIME.ANS"):
        c.problem("ztime.ans is not the new ZTIME.ANS")
    if not support.same_bytes(board / "Zupf.Txt", demo / "ZUPF.TXT"):
        c.problem("Zupf.Txt is not the new ZUPF.TXT")
    names = [name.lower() for name in os.listdir(board)]
    if names.count("ztime.ans") != 1 or names.count("zupf.txt") != 1:
        c.problem(f"a second spelling was made: {' '.join(sorted(os.listdir(board)))}")


def screen_text(text):
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text).replace(b"\r", b"")
    return [line for line in text.split(b"\n") if line]


def case_display_on_console(c):
    """On a console: script(1) gives wine a terminal, which wine's console
    draws on with ANSI sequences. Without them the screen must read as the
    Linux build's display in a UTF-8 locale (box characters as Unicode),
    each text in its colour (PC blue 1, yellow 14, light magenta 13, light
    blue 9 are ANSI 34, 93, 95, 94), and the redirected standard output
    must stay empty."""
    support.need_program("script")
    screen_board, utf8_board = c.board("console-windows"), c.board("console-linux")
    out = c.work / "console-windows.out"
    command = f"{shlex.join([c.wine, str(c.exe)])} >{shlex.quote(str(out))}"
    screen = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=screen_board,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=WINE_ENV).stdout
    linux = c.run(utf8_board, c.builds.native, env=dict(os.environ, LC_ALL="C.UTF-8")).err
    colours = [code.decode() for code in re.findall(rb"\x1b\[([39][0-7])m", screen)]
    wanted = "34 93 34 93 34 95 94".split() + ["95", "94"] * 9
    if out.exists() and out.stat().st_size:
        c.problem("standard output is not empty")
    if not linux:
        c.problem("the Linux build showed nothing")
    if screen_text(screen) != screen_text(linux):
        c.problem(f"the screen differs: {screen_text(screen)[:6]!r}")
    if colours != wanted:
        c.problem(f"colours: {' '.join(colours)}")


# --- Files the host holds or guards ---------------------------------------------

def case_held_bulletin(c):
    """A bulletin the host holds open without sharing: Windows' own
    number for it, 32, is the code. The first category is new, the held
    file untouched."""
    demo = c.windows_demo()
    board = c.board("held-bulletin")
    (board / "ZUPF.ANS").write_bytes(b"held by the host")
    result = c.run(board, c.wine, c.windows_build / "tests" / "hold_unshared.exe",
                   "ZUPF.ANS", c.exe)
    if result.status != 32:
        c.problem(f"status {result.status}, wanted 32")
    if not result.out.startswith(b"Runtime error 032 at 0003:0010"):
        c.problem(f"report: {result.out!r}")
    if not support.same_bytes(board / "ZTIME.TXT", demo / "ZTIME.TXT"):
        c.problem("ZTIME.TXT is not new")
    if (board / "ZUPF.ANS").read_bytes() != b"held by the host":
        c.problem("the held ZUPF.ANS changed")
    if (board / "ZUPF.TXT").exists():
        c.problem("ZUPF.TXT was written")


def other_user(c):
    """A folder of the unprivileged user's, with a copy of ranker.exe:
    root passes every access check, under wine too, so as root the
    read-only runs are made as that user, in a wine prefix of its own."""
    folder = c.work / "other-user"
    folder.mkdir(exist_ok=True)
    os.chmod(c.work, 0o755)
    shutil.copy(c.exe, folder / "ranker.exe")
    return folder


def read_only_run(c, board, *command):
    folder = c.work / "other-user"
    command = command or (folder / "ranker.exe",)
    as_user, owner = [], os.getuid()
    if owner == 0:
        as_user, owner = support.AS_NOBODY, NOBODY
    subprocess.run(["chown", "-R", str(owner), str(folder)], check=True)
    env = dict(WINE_ENV, HOME=str(folder), WINEPREFIX=str(folder / "prefix"))
    try:
        return c.run(board, *as_user, c.wine, *command, env=env)
    finally:
        subprocess.run([*as_user, WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)


def case_read_only_user_file(c):
    board = c.new_board(other_user(c) / "read-only-user-file")
    os.chmod(board / "USERFILE.DAT", 0o444)
    result = read_only_run(c, board)
    if result.status != 5:
        c.problem(f"status {result.status}, wanted 5")
    if not result.out.startswith(b"Runtime error 005 at 0002:0010"):
        c.problem(f"report: {result.out!r}")
    if len([p for p in board.rglob("*") if p.is_file()]) != 2:
        c.problem("a file was written")


def case_read_only_bulletin(c):
    """ZPOSTS is the sixth category: the five before it are new, the later
    ones are not written, and the read-only RANKER.CFG was read as usual."""
    demo = c.windows_demo()
    board = c.new_board(other_user(c) / "read-only-bulletin")
    os.chmod(board / "RANKER.CFG", 0o444)
    (board / "ZPOSTS.ANS").write_bytes(b"an older bulletin")
    os.chmod(board / "ZPOSTS.ANS", 0o444)
    result = read_only_run(c, board)
    if result.status != 5:
        c.problem(f"status {result.status}, wanted 5")
    if not support.same_bytes(board / "ZDNK.TXT", demo / "ZDNK.TXT"):
        c.problem("ZDNK.TXT is not new")
    if (board / "ZPOSTS.ANS").read_bytes() != b"an older bulletin":
        c.problem("ZPOSTS.ANS changed")
    if (board / "ZPOSTS.TXT").exists() or (board / "ZCREDITS.ANS").exists():
        c.problem("a later bulletin was written")


def case_contract_read_only(c):
    """The file contract's read-only cases
    (tests/platform/platform_contract_test.cc), which its ctest run skips
    where wine is run by root: here each is run and passes."""
    folder = other_user(c)
    test_exe = folder / "platform_contract_win32_test.exe"
    shutil.copy(c.windows_build / "tests" / test_exe.name, test_exe)
    board = c.new_board(folder / "contract")
    result = read_only_run(c, board, test_exe, "--gtest_filter=*ReadOnly*")
    out = result.out.decode(errors="replace")
    if result.status != 0:
        c.problem(f"status {result.status}: {out}")
    if "SKIPPED" in out:
        c.problem(f"cases skipped: {out}")
    ran = len(re.findall(r"^\[ RUN      \] .*ReadOnly", out, re.M))
    passed = len(re.findall(r"^\[       OK \] .*ReadOnly", out, re.M))
    if not 0 < ran == passed:
        c.problem(f"{passed} of {ran} read-only cases passed: {out}")


def case_linked_bulletin(c):
    """A bulletin that is a hard link to the user file is refused before
    it is truncated: code 5 at the plain bulletin's create, the diagnostic
    names both files, and USERFILE.DAT keeps every byte."""
    demo = c.windows_demo()
    board = c.board("linked-bulletin")
    users = (board / "USERFILE.DAT").read_bytes()
    os.link(board / "USERFILE.DAT", board / "ZUPF.TXT")
    result = c.run_windows(board)
    if result.status != 5:
        c.problem(f"status {result.status}, wanted 5")
    if not result.out.startswith(b"Runtime error 005 at 0003:0030"):
        c.problem(f"report: {result.out!r}")
    if b"ZUPF.TXT: is the same file as USERFILE.DAT" not in result.err:
        c.problem(f"diagnostic: {result.err[-200:]!r}")
    if (board / "USERFILE.DAT").read_bytes() != users:
        c.problem("USERFILE.DAT changed")
    if not support.same_bytes(board / "ZTIME.ANS", demo / "ZTIME.ANS"):
        c.problem("ZTIME.ANS is not new")


# --- A break while a write waits ----------------------------------------------

def break_while_waiting(c, stream):
    """The run's standard output (the report of a run without RANKER.CFG)
    or standard error (its console text) is a pipe held full and never
    read. Ctrl-C, which wine delivers as SIGINT, must end the run with 255
    while the write waits, and no bulletin is written."""
    board = c.board("full-pipe")
    if stream == "report":
        (board / "RANKER.CFG").unlink()
    pipe = c.work / "pipe"
    os.mkfifo(pipe)
    hold = os.open(pipe, os.O_RDWR)
    # Filled without waiting: the writes that find it full fail.
    filling = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
    for _ in range(64):
        try:
            os.write(filling, b"\0" * 4096)
        except BlockingIOError:
            break
    os.close(filling)
    full = os.open(pipe, os.O_WRONLY)
    err = open(c.work / "full-pipe.err", "wb")
    outputs = dict(stdout=full, stderr=err) if stream == "report" else \
        dict(stdout=subprocess.DEVNULL, stderr=full)
    child = subprocess.Popen(["setsid", "--wait", c.wine, str(c.exe)], cwd=board,
                             stdin=subprocess.DEVNULL, env=WINE_ENV, **outputs)
    os.close(full)
    err.close()
    # Wine writes to a pipe with write(2), so the run waits in that call
    # (number 1 on x86-64), which /proc shows; two minutes at most.
    writing = lambda: waits_in_write(child.pid)  # noqa: E731
    for _ in range(1200):
        if writing():
            break
        time.sleep(0.1)
    time.sleep(0.5)  # still in it: waiting, not a write passing by
    if not writing():
        c.problem("the run never waited in a write")
    if child.poll() is not None:
        c.problem("the run ended before the break")
    child.send_signal(signal.SIGINT)
    try:
        status = support.shell_status(child.wait(timeout=10))
    except subprocess.TimeoutExpired:
        c.problem("still waiting 10 s after the break")
        child.kill()
        status = support.shell_status(child.wait())
    os.close(hold)
    if status != 255:
        c.problem(f"status {status}, wanted 255")
    if any(name.endswith((".ANS", ".TXT")) for name in os.listdir(board)):
        c.problem("a bulletin was written")


def waits_in_write(pid):
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return False
    for task in tasks:
        try:
            if Path(f"/proc/{pid}/task/{task}/syscall").read_text().startswith("1 "):
                return True
        except OSError:
            pass
    return False


def case_break_while_console_text_waits(c):
    break_while_waiting(c, "console")


def case_break_while_the_report_waits(c):
    break_while_waiting(c, "report")


# --- The check, the usage, the version ----------------------------------------

def listing(directory):
    """Every file's name, size and times, to the nanosecond."""
    return {name: (s.st_size, s.st_mtime_ns, s.st_ctime_ns)
            for name in os.listdir(directory) for s in [os.lstat(directory / name)]}


def case_check_demo_board(c):
    """ranker.exe --check on the demo board: the Linux build's report, in
    CR LF, status 0, and not a file touched (bytes and times)."""
    linux_board, windows_board = c.board("check-linux"), c.board("check-windows")
    before = listing(windows_board)
    linux = c.run_native(linux_board, "--check")
    ran = c.run_windows(windows_board, "--check")
    lines = linux.out.decode().splitlines()
    if "Outcome: a run would complete." not in lines:
        c.problem("the Linux check does not complete")
    if not any(re.match(r"  ranked: [1-9]", line) for line in lines):
        c.problem("nobody is ranked")
    if linux.err or ran.err or linux.status or ran.status:
        c.problem(f"status {linux.status} and {ran.status}, standard error: {ran.err!r}")
    crlf(c, ran.out)
    shown = unix(ran.out).decode().splitlines()
    # The heading names the option as a Windows sysop types it.
    if not shown or shown[0] != "ranker /check: what a run here would do; nothing is written":
        c.problem(f"the heading is {shown[:1]}")
    # Each system's own confinement line and spelling of the option aside,
    # the reports are the same.
    if not any(line.startswith("Confinement: ") for line in shown):
        c.problem("no confinement line")
    wanted = [line for line in lines if not line.startswith("Confinement: ")]
    if wanted:
        wanted[0] = wanted[0].replace("ranker --check: ", "ranker /check: ", 1)
    if [line for line in shown if not line.startswith("Confinement: ")] != wanted:
        c.problem(f"the report differs: {shown[:10]}")
    if listing(windows_board) != before:
        c.problem("a file was touched")
    if len(os.listdir(windows_board)) != 2:
        c.problem("a file was made")


# The Linux usage as Windows words it: the slash forms of the options,
# folders, README.txt for the manual page and the console's break keys for
# the signals.
USAGE_EDITS = [
    (r"^Usage: ranker \[-q\] \[-C DIR\] \[--check \| --help \| --version\]$",
     "Usage: ranker [/q] [-C FOLDER] [/check | /? | /version]"),
    (r"board's directory", "board's folder"),
    (r"^directory, and creates", "folder, and creates"),
    (r"^empty, run ranker --check\.$", "empty, run ranker /check."),
    (r"^  --check    ", "  /check     "),
    (r"^  --help     show this text and exit$",
     "  /?         show this text and exit\n  /help      the same"),
    (r"^  --version  show the version and exit$", "  /version   show the version and exit"),
    (r"^ranker\(1\)\); 255 after a break \(Ctrl-C\); 64 an argument$",
     "README.txt); 255 after a break (Ctrl-C, Ctrl-Break); 64 an argument"),
    (r"^Exit status: ", "Errorlevel: "),
]

# Edits across lines, made after those above: the quiet option's slash
# form takes the column, -C takes a FOLDER, and the note on the letter
# case follows the options.
TEXT_EDITS = [
    ("  -q, --quiet\n             no banner", "  /q         no banner"),
    ("  -C DIR, --directory=DIR\n             go to the board's folder DIR first\n",
     "  -C FOLDER  go to the board's folder FOLDER first\n\nThe options are taken in any letter case,"
     " and as --check, --help,\n--version and --quiet as well.\n"),
]


def windows_usage(linux):
    lines = []
    for line in linux.split("\n"):
        for pattern, replacement in USAGE_EDITS:
            if re.search(pattern, line):
                line = re.sub(pattern, lambda _: replacement, line, count=1)
        lines.append(line)
    text = "\n".join(lines)
    for old, new in TEXT_EDITS:
        text = text.replace(old, new, 1)
    return text


def usage_for_windows(c, request):
    """ranker.exe --help and /? give the same text: the Linux build's, in
    CR LF, as Windows words it."""
    linux = subprocess.run(["setsid", "--wait", str(c.builds.native), "--help"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT).stdout.decode()
    wanted = windows_usage(linux)
    output = subprocess.run(["setsid", "--wait", c.wine, str(c.exe), request], cwd=c.work,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=WINE_ENV).stdout
    crlf(c, output)
    if unix(output).decode(errors="replace") != wanted:
        c.problem(f"the usage differs: {unix(output)[:300]!r}")
    if wanted == linux:
        c.problem("the Windows usage is the Linux one: the edits above found nothing")


def case_usage(c):
    usage_for_windows(c, "--help")


def case_usage_slash_question(c):
    usage_for_windows(c, "/?")


def windows_version(c):
    return subprocess.run(["setsid", "--wait", c.wine, str(c.exe), "--version"], cwd=c.work,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=WINE_ENV).stdout


def case_version(c):
    linux = subprocess.run(["setsid", "--wait", str(c.builds.native), "--version"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT).stdout
    ran = windows_version(c)
    crlf(c, ran)
    if unix(ran) != linux:
        c.problem("the version differs from the Linux build's")


# --- The ZIP package ----------------------------------------------------------

def zip_package(c):
    """Named with the version ranker.exe gives; ranker.exe, README.txt,
    NEWS.txt and LICENSE.txt in one folder of the same name. Made by cpack into a
    directory of the case's own, and unpacked; the folder, or None."""
    version = unix(windows_version(c)).decode().split("\n")[0].removeprefix("ranker ")
    folder = f"ranker-{version}-windows-x86_64"
    package, unpacked = c.work / "package", c.work / "zip"
    package.mkdir()
    unpacked.mkdir()
    zip_file = package / f"{folder}.zip"
    made = subprocess.run(["cpack", "-G", "ZIP", "-B", str(package)], cwd=c.windows_build,
                          stdout=subprocess.DEVNULL).returncode == 0
    if not made or not zip_file.is_file():
        c.problem(f"cpack made no {folder}.zip")
        return None
    names = subprocess.run(["cmake", "-E", "tar", "tf", str(zip_file)], capture_output=True,
                           text=True).stdout.split()
    listed = sorted(name for name in names if not name.endswith("/"))
    if listed != [f"{folder}/{name}" for name in ("LICENSE.txt", "NEWS.txt", "README.txt",
                                                   "ranker.exe")]:
        c.problem(f"{folder}.zip holds: {' '.join(listed)}")
    subprocess.run(["cmake", "-E", "tar", "xf", str(zip_file)], cwd=unpacked)
    return unpacked / folder


def case_quiet_slash_q(c):
    """ranker.exe /q, with no console: nothing on standard error, the
    demo board's bulletins, status 0; with the user file missing, the
    report and the line that says what failed still come."""
    demo = c.windows_demo()
    board = c.board("quiet")
    result = c.run_windows(board, "/q")
    if result.status != 0 or result.err or result.out:
        c.problem(f"/q: status {result.status}, {result.out[:80]!r} {result.err[:120]!r}")
    for name in BULLETINS:
        if not support.same_bytes(board / name, demo / name):
            c.problem(f"{name} differs from the demo board's")
    (board / "USERFILE.DAT").unlink()
    result = c.run_windows(board, "/Q")
    if result.status != 2 or not result.out.startswith(b"Runtime error 002 at 0002:0010"):
        c.problem(f"/Q, no user file: status {result.status}, {result.out!r}")
    if not result.err.startswith(b"ranker: USERFILE.DAT: "):
        c.problem(f"/Q, no user file: standard error {result.err[:160]!r}")


def nightly_batch_file():
    """README.txt's NIGHTLY.BAT, line for line as the sysop copies it."""
    text = (SOURCE_DIR / "doc" / "README-windows.txt").read_text()
    lines = text.splitlines()
    start = lines.index("  @echo off")
    batch = []
    for line in lines[start:]:
        if not line.startswith("  "):
            break
        batch.append(line[2:])
    return batch


def case_nightly_batch_file_logs_the_diagnostic(c):
    """README.txt's NIGHTLY.BAT, run as written by cmd /c (its folder
    the board's) with a read-only USERFILE.DAT: the log holds the report,
    the line that says what failed and the batch file's errorlevel."""
    folder = other_user(c)
    board = c.new_board(folder / "nightly")
    os.chmod(board / "USERFILE.DAT", 0o444)
    shutil.copy(folder / "ranker.exe", board / "ranker.exe")
    windows_path = "Z:" + str(board).replace("/", "\\")
    batch = [line.replace("C:\\ZARN", windows_path) for line in nightly_batch_file()]
    if not any(">> RANKER.LOG 2>&1" in line for line in batch):
        c.problem(f"README.txt's NIGHTLY.BAT keeps no standard error: {batch!r}")
    (board / "NIGHTLY.BAT").write_bytes("\r\n".join(batch).encode() + b"\r\n")
    result = read_only_run(c, board, "cmd", "/c", "NIGHTLY.BAT")
    say(f"  cmd /c NIGHTLY.BAT: status {result.status}, {result.err[-200:]!r}")
    log = (board / "RANKER.LOG").read_bytes() if (board / "RANKER.LOG").exists() else b""
    for line in (b"Runtime error 005 at 0002:0010.",
                 b"ranker: USERFILE.DAT: Access denied",
                 b"ranker stopped with errorlevel 5"):
        if line not in log:
            c.problem(f"RANKER.LOG lacks {line!r}: {log[-400:]!r}")


def case_zip_contents(c):
    zip_package(c)


def case_zip_texts(c):
    """The texts in CR LF and otherwise the source tree's."""
    folder = zip_package(c)
    if folder is None:
        return
    for text, source in (("README.txt", "doc/README-windows.txt"), ("NEWS.txt", "NEWS"),
                         ("LICENSE.txt", "LICENSE")):
        path = folder / text
        data = path.read_bytes() if path.is_file() else b""
        # LICENSE.txt goes on with the notices of the code ranker.exe
        # carries (zip_notices).
        whole = unix(data) if text != "LICENSE.txt" else unix(data)[:len((SOURCE_DIR / source).read_bytes())]
        if not (windows.crlf_only(data) and whole == (SOURCE_DIR / source).read_bytes()):
            c.problem(f"{text} is not {source} with CR LF line ends")


def case_readme_for_windows(c):
    """README.txt with no Linux build steps and nothing that only
    README.md holds."""
    folder = zip_package(c)
    if folder is None:
        return
    path = folder / "README.txt"
    readme = path.read_text(errors="replace") if path.is_file() else ""
    for word in ("Errorlevel", " 255 ", " 162 ", " 32 ", "ranker /?", "Ctrl-Break", "LICENSE.txt"):
        if word not in readme:
            c.problem(f"README.txt lacks '{word}'")
    for word in ("apt-get", "cmake", "table above", "wine", "```"):
        if word.lower() in readme.lower():
            c.problem(f"README.txt holds '{word}'")


# The code of other projects that ranker.exe may carry, each with the
# heading of its notice in LICENSE.txt, the notice's texts in the source
# tree, and how the binary shows it: words in the ZIP's ranker.exe
# (stripped), words in the build tree's ranker.exe (whose runtime libraries
# keep the names of their sources), and names it imports. A piece is
# carried when any of them is there; of gdtoa only the source names tell,
# and when the build's ranker.exe holds none of the runtime's, nothing is
# known of it.
NOTICES = "packaging/windows/notices"
CARRIED = (
    ("== The GCC runtime:", (f"{NOTICES}/gcc-runtime.txt",
                             "packaging/debian/gcc-runtime-library-exception"),
     [b"terminate called after throwing"], [b"libstdc++-v3/", b"libgcc/"], ["RtlUnwindEx"]),
    ("== MinGW-w64 winpthreads,", (f"{NOTICES}/winpthreads.txt",),
     [], [b"mingw-w64-libraries/winpthreads"], ["SuspendThread", "SetThreadContext"]),
    ("== The MinGW-w64 runtime,", (f"{NOTICES}/mingw-w64-runtime.txt",),
     [b"Mingw-w64 runtime failure:"], [b"mingw-w64-crt/crt"], []),
    ("== gdtoa,", (f"{NOTICES}/gdtoa.txt",), [], [b"mingw-w64-crt/gdtoa"], []),
)


def imported_names(exe):
    objdump = shutil.which("x86_64-w64-mingw32-objdump")
    if not objdump:
        raise Skip("no x86_64-w64-mingw32-objdump (package binutils-mingw-w64-x86-64)")
    listing = subprocess.run([objdump, "-p", str(exe)], capture_output=True, text=True).stdout
    tables = listing.partition("The Import Tables")[2]
    return set(re.findall(r"^\s+[0-9a-f]+\s+[0-9a-f]+\s+(\S+)$", tables, re.M))


def case_zip_notices(c):
    """LICENSE.txt holds the notice of every other project's code that the
    binary carries, whole and as the source tree has it, and none of code
    it does not carry."""
    folder = zip_package(c)
    if folder is None:
        return
    shipped = (folder / "ranker.exe").read_bytes()
    built = c.exe.read_bytes()
    imports = imported_names(folder / "ranker.exe")
    if "WriteConsoleW" not in imports:
        c.problem(f"the import table was not read: {sorted(imports)[:5]}")
    licence = unix((folder / "LICENSE.txt").read_bytes()).decode()
    source_names_known = b"mingw-w64-crt/" in built
    for heading, texts, shipped_words, built_words, names in CARRIED:
        carried = (any(w in shipped for w in shipped_words) or any(w in built for w in built_words)
                   or any(n in imports for n in names))
        known = carried or bool(shipped_words or names) or source_names_known
        noticed = any(line.startswith(heading) for line in licence.splitlines())
        print(f"{heading.strip('= ,:')}: {'carried' if carried else 'not carried'},"
              f" {'a notice' if noticed else 'no notice'}")
        if carried and not noticed:
            c.problem(f"ranker.exe carries it, LICENSE.txt has no notice '{heading}'")
        if not carried and known and noticed:
            c.problem(f"LICENSE.txt has the notice '{heading}' of code ranker.exe does not carry")
        for text in texts if carried else ():
            if (SOURCE_DIR / text).read_text() not in licence:
                c.problem(f"LICENSE.txt does not hold {text} whole")


CASES = {name.removeprefix("case_"): function for name, function in globals().items()
         if name.startswith("case_")}
