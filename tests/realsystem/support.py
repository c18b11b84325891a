"""What every real-system case shares: its report lines, the skip, the
boards it runs on, the runs of the program and the checks of what a run
left behind.

A case is a function of a Case. It says what it does with say(), records
a failed check with problem() and keeps going, and raises Skip with the
reason when the machine cannot make it; the runner turns that into the
status 77, which CTest shows as skipped."""

import hashlib
import os
import shutil
import stat
import subprocess
import tempfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
DATA_DIR = SOURCE_DIR / "tests" / "data"
DEMO_DIR = SOURCE_DIR / "examples" / "demo"
E2E_DIR = DATA_DIR / "e2e"

SKIP = 77  # a case's status when the machine cannot make it
HANG = 60  # seconds a run may take before it counts as hung

# The unprivileged user, as whom read-only files really are read-only.
NOBODY = 65534
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


class Skip(Exception):
    """The machine cannot make the case; the message says why."""


def say(text):
    print(text, flush=True)


def table_lines(path):
    """The lines of a data file that are neither comments nor empty."""
    lines = Path(path).read_text(encoding="utf-8").splitlines()
    return [line for line in lines if line.strip() and not line.startswith("#")]


# The eighteen bulletins in the order a run writes them.
BULLETINS = table_lines(DATA_DIR / "bulletins.txt")


def need_root():
    if os.geteuid() != 0:
        raise Skip("needs root")


def need_program(name):
    if shutil.which(name) is None:
        raise Skip(f"{name} is not installed")


def can_drop_to_nobody():
    need_root()
    need_program("setpriv")
    if subprocess.run(AS_NOBODY + ["true"], stderr=subprocess.DEVNULL).returncode:
        raise Skip(f"setpriv cannot switch to uid {NOBODY}")


def can_inject():
    """strace is there and may trace and inject faults here."""
    need_program("strace")
    probe = ["strace", "-qq", "-o", "/dev/null", "-e", "inject=getpid:error=EIO", "true"]
    if subprocess.run(probe, stderr=subprocess.DEVNULL).returncode:
        raise Skip("strace cannot trace here (ptrace refused)")


def process_state(pid):
    """The state letter of a process (t: stopped by a tracer), or nothing."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return ""
    return fields[0]


class Run:
    """What a run of the program gave: its status, standard output and
    standard error."""

    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err


class Case:
    """One case's working directory, its programs and its verdict."""

    def __init__(self, name, ranker, make_userfile, work):
        self.name = name
        self.work = Path(work)
        self.make_userfile = make_userfile
        self.failed = False
        self.ranker = self.work / "bin" / "ranker"
        self.reference = self.work / "reference"
        if not self.ranker.exists():
            # A copy the unprivileged user can run, whatever the build tree.
            self.ranker.parent.mkdir(mode=0o755, exist_ok=True)
            shutil.copy(ranker, self.ranker)
            os.chmod(self.ranker.parent, 0o755)
            os.chmod(self.ranker, 0o755)

    @property
    def reference_console(self):
        """What the reference run showed on standard error."""
        return (self.work / "reference.console").read_bytes()

    def problem(self, text):
        say(f"    FAIL: {text}")
        self.failed = True

    # --- Boards ---------------------------------------------------------

    def new_board(self, directory, listing=None, inputs=DEMO_DIR):
        """RANKER.CFG and USERFILE.DAT in DIRECTORY, of the demo board or
        of the board in INPUTS, the user file made from LISTING (INPUTS'
        users.txt by default)."""
        directory = Path(directory)
        directory.mkdir(parents=True, exist_ok=True)
        shutil.copy(inputs / "RANKER.CFG", directory / "RANKER.CFG")
        listing = listing or inputs / "users.txt"
        subprocess.run([str(self.make_userfile), str(listing),
                        str(directory / "USERFILE.DAT")], check=True)
        return directory

    def make_reference(self):
        """A clean run of the demo board: the bulletins cases compare with."""
        self.new_board(self.reference)
        run = self.run_in(self.reference)
        self.expect_clean_run(run)
        (self.work / "reference.console").write_bytes(run.err)
        for name in BULLETINS:
            if not (self.reference / name).is_file() or not (self.reference / name).stat().st_size:
                self.problem(f"{name} not written")

    # --- Runs -----------------------------------------------------------

    def run_in(self, directory, prefix=(), program=None, env=None, hang=HANG,
               arguments=(), before_exec=None):
        """Runs the program in DIRECTORY with no terminal (setsid -w) and
        nothing on standard input, only its standard descriptors open; a run
        that does not end within HANG seconds is killed and counts as hung.
        BEFORE_EXEC, if given, is called in the child first."""
        out_path, err_path = self.work / "out", self.work / "err"
        command = ["timeout", "-k", "5", str(hang), "setsid", "-w", *prefix,
                   str(program or self.ranker), *arguments]
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            status = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, env=env,
                                    preexec_fn=before_exec).returncode
        status = shell_status(status)
        if status in (124, 137):
            self.problem(f"ranker hung (killed after {hang} s)")
        return self.ran(status)

    def ran(self, status, out="out", err="err"):
        """The run whose standard output and error are in the working
        directory's files OUT and ERR."""
        return Run(shell_status(status), (self.work / out).read_bytes(), (self.work / err).read_bytes())

    # --- Checks ---------------------------------------------------------

    def expect_status(self, run, code):
        if run.status != code:
            self.problem(f"exit status {run.status}, expected {code}")

    def expect_report(self, run, code, site):
        want = f"Runtime error {code:03d} at {site}.\r\n".encode()
        if run.out != want:
            self.problem(f"report {run.out[:80]!r}, expected Runtime error {code:03d} at {site}.")

    def expect_diagnostic(self, run, name):
        # Not anchored: without a terminal the console text shares standard
        # error, and the line follows the unfinished progress text.
        if f"ranker: {name}: ".encode() not in run.err:
            tail = b"|".join(run.err.splitlines()[-2:])
            self.problem(f"no diagnostic line for {name} on standard error: {tail!r}")

    def expect_stopped(self, run, code, site, name):
        self.expect_status(run, code)
        self.expect_report(run, code, site)
        self.expect_diagnostic(run, name)
        self.sanitizer_silence(run)

    def sanitizer_silence(self, run):
        for line in run.err.splitlines():
            if line.startswith(b"==") or b"runtime error:" in line:
                self.problem(f"sanitizer report: {line[:160]!r}")
                return

    def expect_clean_run(self, run):
        self.expect_status(run, 0)
        if run.out:
            self.problem(f"standard output not empty: {run.out[:80]!r}")
        self.sanitizer_silence(run)

    def expect_files(self, directory, before, new, partial=None):
        """The first NEW bulletins, in output order, are the reference's;
        PARTIAL, when named, is a regular file holding a beginning of its
        reference bulletin; every other entry of DIRECTORY, inputs
        included, is as BEFORE lists it."""
        directory = Path(directory)
        after = snapshot(directory)
        handled = set()
        for i, name in enumerate(BULLETINS):
            if i < new:
                if not same_bytes(directory / name, self.reference / name):
                    self.problem(f"{name} is not the new bulletin")
                handled.add(name)
            elif name == partial:
                self._expect_beginning(directory / name)
                handled.add(name)
        for name in sorted(set(before) | set(after) | set(BULLETINS)):
            if name in handled:
                continue
            was, now = before.get(name, "absent"), after.get(name, "absent")
            if was != now:
                self.problem(f"{name} changed: {was} -> {now}")

    def _expect_beginning(self, path):
        if path.is_symlink() or not path.is_file():
            self.problem(f"{path.name}, being written, is not a file")
            return
        written = path.read_bytes()
        if not (self.reference / path.name).read_bytes().startswith(written):
            self.problem(f"{path.name}, being written, is not a beginning of the bulletin")


def shell_status(status):
    """The status as a shell gives it: 128 + N for a death by signal N."""
    return 128 - status if status < 0 else status


def same_bytes(path, other):
    """Both are regular files, or links to them (no device is read to its
    end), of the same bytes."""
    try:
        if not all(stat.S_ISREG(os.stat(p).st_mode) for p in (path, other)):
            return False
        return Path(path).read_bytes() == Path(other).read_bytes()
    except OSError:
        return False


def snapshot(directory):
    """Each entry of DIRECTORY: its type and content (or link target)."""
    entries = {}
    for name in os.listdir(directory):
        path = Path(directory) / name
        mode = os.lstat(path).st_mode
        if stat.S_ISLNK(mode):
            entries[name] = f"link {os.readlink(path)}"
        elif stat.S_ISREG(mode):
            entries[name] = f"file {hashlib.md5(path.read_bytes()).hexdigest()}"
        elif stat.S_ISDIR(mode):
            entries[name] = "directory"
        elif stat.S_ISFIFO(mode):
            entries[name] = "fifo"
        else:
            entries[name] = f"mode {stat.S_IFMT(mode):o}"
    return entries


def keep_nothing_inherited():
    """No descriptor this process was handed beyond the standard three
    reaches a program it starts."""
    for name in os.listdir("/proc/self/fd"):
        try:
            if int(name) > 2:
                os.set_inheritable(int(name), False)
        except OSError:
            pass


def new_work_dir(name):
    work = tempfile.mkdtemp(prefix=f"ranker-{name}.", dir="/tmp")
    os.chmod(work, 0o755)  # readable by the unprivileged user
    return Path(work)
