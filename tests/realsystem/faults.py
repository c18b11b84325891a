"""Real faults, no seam: the built ranker against refused access, too few
file descriptors, a file-size limit, closed standard streams, a user file
that changes while it is read, names full of control bytes, two runs at
once, leases, locks, links that move, and faults strace injects.

Each case is a function of the case and the runner's arguments (RANKER
MAKE_USERFILE [DESCRIPTOR_PROBE [HUNG_SHARE]], the last "none" where
libfuse3 was missing); it checks the exit status, the report on
standard output, the diagnostic line on standard error and which files of
the board changed. Every run is without a terminal, so the console text
goes to standard error. The runs that only stop are rows of
tests/data/stop_cases.txt (stops.py)."""

import fcntl
import hashlib
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import support
from support import AS_NOBODY, BULLETINS, DEMO_DIR, NOBODY, Skip, say

HERE = Path(__file__).resolve().parent
QUIET_LEAKS = "detect_leaks=0"
# A traced run: the sanitizers' own signal handlers and leak check are
# left out, as a tracer needs.
TRACED = ("detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0"
          ":handle_sigill=0:handle_abort=0")
STRACE = ["strace", "-f", "-qq"]
NO_LANDLOCK = ["-e", "inject=landlock_create_ruleset:error=ENOSYS"]


# --- Helpers ------------------------------------------------------------------

def asan(options):
    return dict(os.environ, ASAN_OPTIONS=options)


def poll(predicate, tries, interval=0.01, in_a_row=1):
    """True once PREDICATE held IN_A_ROW readings in a row, within TRIES."""
    seen = 0
    for _ in range(tries):
        seen = seen + 1 if predicate() else 0
        if seen >= in_a_row:
            return True
        time.sleep(interval)
    return False


def long_bulletins(directory, byte=b"o", size=3000):
    """Every bulletin of an earlier run, longer than any new one."""
    for name in BULLETINS:
        (Path(directory) / name).write_bytes(byte * size)


def md5(path):
    return hashlib.md5(Path(path).read_bytes()).hexdigest()


def few_users(c):
    """A listing of the demo board's first four users."""
    lines = [line for line in (DEMO_DIR / "users.txt").read_text().splitlines(keepends=True)
             if not line.startswith("#")]
    listing = c.work / "few.txt"
    listing.write_text("".join(lines[:4]))
    return listing


def start(c, directory, command, out="out", err="err", env=None, session=True):
    """COMMAND in the background in DIRECTORY, nothing on standard input,
    its output in the working directory's files OUT and ERR; in a session
    of its own (no terminal) when SESSION."""
    with open(c.work / out, "wb") as o, open(c.work / err, "wb") as e:
        return subprocess.Popen([str(part) for part in command], cwd=directory,
                                stdin=subprocess.DEVNULL, stdout=o, stderr=e, env=env,
                                start_new_session=session)


def start_ranker(c, directory, prefix=()):
    return start(c, directory, [*prefix, c.ranker])


def ended_within(c, process, seconds):
    """The process's status once it ended; killed, and said so, when it
    does not end in time."""
    try:
        return support.shell_status(process.wait(timeout=seconds))
    except subprocess.TimeoutExpired:
        c.problem(f"the run went on for more than {seconds} s after the break")
        process.kill()
        return support.shell_status(process.wait())


def holding_open(pid, name):
    """The process holds NAME (in its working directory) open, on three
    readings in a row."""
    def holds():
        try:
            return any(os.readlink(f"/proc/{pid}/fd/{fd}").endswith("/" + name)
                       for fd in os.listdir(f"/proc/{pid}/fd"))
        except OSError:
            return False
    return poll(holds, 1000, in_a_row=3)


def traced_ranker(tracer):
    """The pid of the ranker that strace (TRACER) runs, or None."""
    found = subprocess.run(["pgrep", "-P", str(tracer.pid), "-x", "ranker"],
                           capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else None


def held_by_strace(c, tracer, log):
    """The pid of the ranker strace runs once the SIGSTOP it injected
    holds it, as strace reports in LOG; held means stopped by the signal,
    since a traced run shows the same state at each of its calls' stops
    too. None, the tracer ended, when it is never held so."""
    held = []

    def stopped():
        pid = traced_ranker(tracer)
        if pid and support.process_state(pid) == "t" and \
                "--- stopped by SIGSTOP ---" in read_text(log):
            held.append(pid)
            return True
        return False
    if poll(stopped, 3000):
        return held[-1]
    tracer.kill()
    tracer.wait()
    return None


def read_text(path):
    try:
        return Path(path).read_text(errors="replace")
    except OSError:
        return ""


def hold_first_run(c, directory, shown, prefix=()):
    """A run in DIRECTORY (PREFIX before the program) that strace holds
    between the write of ZTIME.ANS, seen in the folder SHOWN, and its cut:
    the file begins with the new bulletin but still has its earlier
    length, and the run stays stopped over ten readings. Its output goes
    to out-a and err-a. The tracer and the held run's pid, or Skip."""
    tracer = start(c, directory, [*STRACE, "-o", "/dev/null", "-P", "ZTIME.ANS",
                                  "-e", "trace=write",
                                  "-e", "inject=write:signal=SIGSTOP:when=1",
                                  *prefix, c.ranker],
                   "out-a", "err-a", asan(QUIET_LEAKS), session=False)
    new = (c.reference / "ZTIME.ANS").read_bytes()
    held = []

    def before_cut():
        pid = traced_ranker(tracer)
        try:
            written = (Path(shown) / "ZTIME.ANS").read_bytes()
        except OSError:
            return False
        if pid and support.process_state(pid) == "t" and len(written) == 3000 \
                and written.startswith(new):
            held.append(pid)
            return True
        return False
    if poll(before_cut, 3000, in_a_row=10):
        return tracer, held[-1]
    tracer.kill()
    tracer.wait()
    raise Skip("strace could not hold the first run before its cut")


def waits_for_lock(pid):
    mark = f"-> FLOCK  ADVISORY  WRITE {pid} "
    return poll(lambda: mark in Path("/proc/locks").read_text(), 3000)


def lock_board(directory):
    """The board's lock, held here through a descriptor no ranker inherits."""
    support.need_program("flock")
    lock = os.open(directory, os.O_RDONLY)
    fcntl.flock(lock, fcntl.LOCK_EX)
    return lock


def expect_new_then_nuls(c, path, reference):
    """The file holds the reference bulletin and behind it NUL bytes only."""
    data, new = Path(path).read_bytes(), Path(reference).read_bytes()
    if not data.startswith(new):
        c.problem(f"{Path(path).name} does not begin with the new bulletin")
    if data[len(new):].strip(b"\0"):
        c.problem(f"{Path(path).name} still holds bytes of the earlier run")


def strace_lines(path):
    """The lines strace wrote, each without the pid it begins with."""
    return [re.sub(r"^[0-9]* *", "", line) for line in read_text(path).splitlines()]


def traced_calls(c, directory, log, *options, arguments=()):
    """A run under strace (OPTIONS), its calls written to LOG."""
    subprocess.run([*STRACE, "-o", str(log), *options, str(c.ranker), *arguments],
                   cwd=directory,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=asan(QUIET_LEAKS))


def traced_in(c, directory, *options):
    return c.run_in(directory, [*STRACE, "-o", "/dev/null", *options], env=asan(TRACED))


# --- Single runs ----------------------------------------------------------------

def case_reference(c, _):
    """The clean run of the demo board the other cases compare with."""
    c.make_reference()


def case_no_file_handle(c, _):
    """Too few file descriptors. The dynamic loader itself needs a free
    one, so the limit is lowered on the running process: its console
    output (standard error, here a FIFO kept full) holds it at the
    banner's first line while prlimit allows no more descriptors than it
    already has open."""
    support.need_program("prlimit")
    board = c.new_board(c.work / "no-handle")
    before = support.snapshot(board)
    console = c.work / "console"
    os.mkfifo(console)
    hold = os.open(console, os.O_RDWR)
    # Whole 64 KiB writes leave no partly filled page in the pipe that a
    # short write could still slip into.
    yes = subprocess.Popen(["yes", "filling the console pipe"], stdout=subprocess.PIPE)
    filler = subprocess.Popen(["dd", "bs=65536", "iflag=fullblock", "status=none"],
                              stdin=yes.stdout, stdout=hold)
    yes.stdout.close()
    try:
        write_call = console_full(filler)
        ranker = waiting_ranker(c, board, console, write_call)
    except Skip:
        for process in (filler, yes):
            process.kill()
        os.close(hold)
        raise
    filler.kill()
    filler.wait()
    yes.kill()
    yes.wait()
    # The reader must not hold a writing end, or it would never see the end.
    with open(console, "rb") as reading, open(c.work / "err", "wb") as err:
        reader = subprocess.Popen(["cat"], stdin=reading, stdout=err)
    os.close(hold)
    status = ranker.wait()
    reader.wait()
    run = c.ran(status)
    c.expect_stopped(run, 4, "0001:0010", "RANKER.CFG")
    c.expect_files(board, before, 0)


def syscall(pid):
    """The call a process waits in and its first argument, or ("", "")."""
    try:
        fields = Path(f"/proc/{pid}/syscall").read_text().split()
    except OSError:
        return "", ""
    return (fields + ["", ""])[0], (fields + ["", ""])[1]


def console_full(filler):
    """The pipe must be full before ranker starts, so that its very first
    console write blocks, before it has opened anything. Full means the
    filler is seen waiting in a write to its standard output on three
    readings in a row, not caught once between two writes. The number of
    the write call is taken from the filler, whatever the machine."""
    calls = []

    def blocked():
        call, first = syscall(filler.pid)
        if first == "0x1" and call and (not calls or call == calls[0]):
            calls.append(call)
            return True
        return False
    if not poll(blocked, 600, in_a_row=3):
        raise Skip("could not fill the console pipe")
    return calls[0]


def waiting_ranker(c, board, console, write_call):
    """Ranker started on the full console, once it is seen blocked in the
    write call on standard error three readings in a row, with its
    descriptors limited to those it has open."""
    writing = os.open(console, os.O_WRONLY)
    with open(c.work / "out", "wb") as out:
        # A sanitized build's leak check at exit needs descriptors of its own.
        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), QUIET_LEAKS]))
        ranker = subprocess.Popen([str(c.ranker)], cwd=board, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=writing, env=asan(options),
                                  start_new_session=True)
    os.close(writing)

    def blocked():
        try:
            exe = os.readlink(f"/proc/{ranker.pid}/exe")
        except OSError:
            return False
        return exe == str(c.ranker) and syscall(ranker.pid) == (write_call, "0x2")
    # A descriptor is refused when the lowest free one is at the limit.
    lowest = 0
    if poll(blocked, 600, in_a_row=3):
        while os.path.exists(f"/proc/{ranker.pid}/fd/{lowest}"):
            lowest += 1
        if subprocess.run(["prlimit", "--pid", str(ranker.pid), f"--nofile={lowest}"],
                          stderr=subprocess.DEVNULL).returncode == 0:
            return ranker
    ranker.kill()
    ranker.wait()
    raise Skip("could not catch ranker waiting on its console")


def case_file_size_limit(c, _):
    """A file-size limit (ulimit -f) below a bulletin's size: the write
    stores fewer bytes than it was given, as on a full disk (101), and the
    bulletin being written, longer before, holds only a beginning of the
    new one."""
    board = c.new_board(c.work / "file-size")
    (board / "ZTIME.ANS").write_bytes(b"X" * 3000)
    before = support.snapshot(board)
    run = c.run_in(board, ["bash", "-c", 'ulimit -f 1 && exec "$0"'])
    c.expect_stopped(run, 101, "0003:0018", "ZTIME.ANS")
    c.expect_files(board, before, 0, "ZTIME.ANS")


def case_longer_old_bulletins(c, _):
    """Bulletins of an earlier run, longer than the new ones: no byte of
    them survives a complete run."""
    board = c.new_board(c.work / "longer")
    long_bulletins(board, b"X", 5000)
    before = support.snapshot(board)
    c.expect_clean_run(c.run_in(board))
    c.expect_files(board, before, 18)


def case_closed_standard_streams(c, _):
    """Started with standard output or standard error closed: the user
    file must not take over that descriptor, or the report (stdout) or the
    diagnostic line (stderr) of its short last record would be written
    into it. The run stops with 100 and changes nothing."""
    for closed, fd in (("output", 1), ("error", 2)):
        board = c.new_board(c.work / f"closed-{closed}")
        with open(board / "USERFILE.DAT", "ab") as users:
            users.write(b"\0" * 500)
        before = support.snapshot(board)
        run = c.run_in(board, before_exec=lambda fd=fd: os.close(fd))
        say(f"    standard {closed} closed: exit status {run.status}")
        c.expect_status(run, 100)
        c.expect_files(board, before, 0)


def case_control_bytes_in_names(c, _):
    """Names with escape sequences, a bell and carriage returns go into
    the bulletins byte for byte, and none of those bytes reaches the
    console."""
    names = [b"CLEAR\x1b[2J SCREEN", b"BELL\a\a RINGER", b"CR\r OVERWRITE",
             b"TITLE\x1b]0;OWNED\a ME", b"HOME\x1b[H\x1b[1;31m RED"]
    listing = c.work / "control.txt"
    listing.write_bytes(b"".join(name + b"|100|5|5|5|5|5|5|5|5\n" for name in names))
    board = c.new_board(c.work / "control-names", listing)
    run = c.run_in(board)
    c.expect_clean_run(run)
    bulletin = (board / "ZTIME.TXT").read_bytes()
    for name in names:
        if name.ljust(40) not in bulletin:
            c.problem(f"name {name!r} not written unchanged")
    if b"\x1b" in run.err:
        c.problem("an ESC reached the console")
    if b"\a" in run.err:
        c.problem("a BEL reached the console")
    if b"Finished!" not in run.err:
        c.problem("no console text on standard error")


def case_inherited_descriptors(c, arguments):
    """Every program the runner starts gets only its standard descriptors,
    even with one held open here that a child could inherit."""
    if len(arguments) < 3:
        raise Skip("no descriptor probe given")
    board = c.work / "descriptors"
    board.mkdir()
    held = os.open("/dev/null", os.O_RDONLY)
    os.set_inheritable(held, True)
    try:
        run = c.run_in(board, program=arguments[2])
    finally:
        os.close(held)
    c.expect_status(run, 0)
    if run.out.rstrip(b"\n") != b"only descriptors 0, 1 and 2":
        c.problem(f"the probe was handed: {run.out!r}")


def case_fifo_user_file_not_opened(c, _):
    """A FIFO in the user file's place, with a reader waiting to open it:
    the run checks the type without opening the FIFO at all, so the reader
    still waits afterwards (an open for writing would have let it
    through)."""
    board = c.new_board(c.work / "fifo-unopened")
    (board / "USERFILE.DAT").unlink()
    os.mkfifo(board / "USERFILE.DAT")
    reader = subprocess.Popen(["timeout", "30", "cat", str(board / "USERFILE.DAT")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.2)
    before = support.snapshot(board)
    run = c.run_in(board)
    c.expect_stopped(run, 5, "0002:0010", "USERFILE.DAT")
    c.expect_files(board, before, 0)
    time.sleep(0.2)
    if reader.poll() is not None:
        c.problem("the run opened the FIFO: its reader got through")
    reader.terminate()  # timeout passes it on to cat
    reader.wait()


def case_check_read_only_user_file(c, _):
    """ranker --check opens the user file for reading only, yet still
    predicts the run's 5 for a user file the run's user may not write."""
    support.can_drop_to_nobody()
    board = c.new_board(c.work / "nobody-check")
    subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", str(board)], check=True)
    os.chmod(board / "USERFILE.DAT", 0o444)
    before = support.snapshot(board)
    run = c.run_in(board, AS_NOBODY, arguments=["--check"], hang=10)
    c.expect_status(run, 5)
    c.expect_diagnostic(run, "USERFILE.DAT")
    if b"Outcome: a run would stop here with code 5:" not in run.out:
        c.problem(f"no predicted stop: {run.out[-160:]!r}")
    c.expect_files(board, before, 0)


# --- A user file that changes while it is read -------------------------------------

RACE_RUNS = 12


def race_case(c, kind):
    """A user file of some thousand records changed by a writer while
    ranker reads it, several runs each: every run ends cleanly, with 0 and
    eighteen whole bulletins or with 100 and its report, whatever it met."""
    lines = [line for line in (DEMO_DIR / "users.txt").read_text().splitlines(keepends=True)
             if not line.startswith("#")]
    (c.work / "big.txt").write_text("".join(lines) * 100)
    board = c.new_board(c.work / f"race-{kind}", c.work / "big.txt")
    big = (board / "USERFILE.DAT").read_bytes()
    writer = os.fork()
    if writer == 0:
        try:
            change_forever(board / "USERFILE.DAT", big, kind)
        finally:
            os._exit(0)
    statuses = []
    try:
        for r in range(RACE_RUNS):
            for name in board.glob("Z*"):
                name.unlink()
            run = c.run_in(board)
            statuses.append(str(run.status))
            c.sanitizer_silence(run)
            judge_race_run(c, board, r, run)
    finally:
        os.kill(writer, signal.SIGKILL)
        os.waitpid(writer, 0)
    say(f"    exit statuses of {RACE_RUNS} runs: {' '.join(statuses)}")


def change_forever(path, big, kind):
    full = len(big)
    while True:
        if kind == "grow":
            for part in (big[:3144], big[:500], big[:548]):  # three records, a part made whole
                with open(path, "ab") as users:
                    users.write(part)
            if path.stat().st_size > full * 2:
                os.truncate(path, full)
        else:
            for size in range(full, 0, -262147):
                os.truncate(path, size)
            with open(path, "wb") as users:
                users.write(big)


def judge_race_run(c, board, r, run):
    if run.status == 0:
        if run.out:
            c.problem(f"run {r}: standard output not empty")
        for name in BULLETINS:
            data = (board / name).read_bytes()
            if name.endswith(".TXT") and \
                    sum(line.endswith(b"\r") for line in data.split(b"\n")) != 15:
                c.problem(f"run {r}: {name} is not fifteen lines")
            if name.endswith(".ANS") and not data.rstrip(b"\n").endswith(b"\x1b[0;37m"):
                c.problem(f"run {r}: {name} does not end with the reset")
    elif run.status == 100:
        c.expect_report(run, 100, "0002:0028")
        if any(board.glob("Z*")):
            c.problem(f"run {r}: a bulletin after 100")
    else:
        c.problem(f"run {r}: exit status {run.status}")


def case_user_file_grows(c, _):
    race_case(c, "grow")


def case_user_file_shrinks(c, _):
    race_case(c, "shrink")


# --- Two runs at once -------------------------------------------------------------
# Run A is held between its write of ZTIME.ANS and the cut (strace stops it
# as its write of that file returns), and the user file is changed, so that
# run B writes other bulletins. B waits for A at the board's lock; a
# termination ends that wait. Either way no bulletin is of two runs.

def overlap_case(c, break_b):
    support.can_inject()
    other = c.new_board(c.work / "overlap-b", few_users(c))
    c.expect_clean_run(c.run_in(other))
    board = c.new_board(c.work / "overlap")
    long_bulletins(board)
    tracer, a = hold_first_run(c, board, board)
    shutil.copy(other / "USERFILE.DAT", board / "USERFILE.DAT")
    b = start(c, board, [c.ranker], "out-b", "err-b", session=False)
    if not waits_for_lock(b.pid):
        c.problem("the second run did not wait for the first")
    expected = other
    if break_b:
        b.terminate()
        if support.shell_status(b.wait()) != 128 + signal.SIGTERM:
            c.problem(f"second run: exit status {support.shell_status(b.returncode)}, "
                      "expected its death by SIGTERM")
        expected = c.reference
    os.kill(a, signal.SIGCONT)
    if tracer.wait() != 0:
        c.problem(f"first run: exit status {support.shell_status(tracer.returncode)}")
    if not break_b and b.wait() != 0:
        c.problem(f"second run: exit status {support.shell_status(b.returncode)}")
    for name in BULLETINS:
        if not support.same_bytes(board / name, expected / name):
            c.problem(f"{name} is not the bulletin of the run that wrote last")


def case_overlapping_runs(c, _):
    overlap_case(c, False)


def case_overlapping_run_ended_by_a_break(c, _):
    overlap_case(c, True)


def shared_file_overlap(c, file_dir, board, other_board, prefix=()):
    """Run A in BOARD is held by strace between its write of ZTIME.ANS and
    the cut; run B in OTHER_BOARD, of another user file, writes the same
    file, which lies in FILE_DIR. B must wait for A at that file's lock,
    and the file ends as B's bulletin, whole."""
    support.can_inject()
    other = c.new_board(c.work / "few-reference", few_users(c))
    c.expect_clean_run(c.run_in(other))
    tracer, a = hold_first_run(c, board, file_dir, prefix)
    shutil.copy(other / "USERFILE.DAT", other_board / "USERFILE.DAT")
    b = start(c, other_board, [*prefix, c.ranker], "out-b", "err-b", session=False)
    if not waits_for_lock(b.pid):
        c.problem("the second run did not wait for the first")
    os.kill(a, signal.SIGCONT)
    if tracer.wait() != 0:
        c.problem(f"first run: exit status {support.shell_status(tracer.returncode)}")
    if b.wait() != 0:
        c.problem(f"second run: exit status {support.shell_status(b.returncode)}")
    if not support.same_bytes(other_board / "ZTIME.ANS", other / "ZTIME.ANS"):
        c.problem("ZTIME.ANS is not the bulletin of the run that wrote last")


def case_unreadable_board_two_runs(c, _):
    """A board directory that can be written but not listed or opened
    (0333), so it has no board lock: each bulletin's own lock keeps two
    runs apart."""
    support.can_drop_to_nobody()
    board = c.new_board(c.work / "unreadable")
    long_bulletins(board)
    subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", str(board)], check=True)
    os.chmod(board, 0o333)
    try:
        shared_file_overlap(c, board, board, board, AS_NOBODY)
    finally:
        os.chmod(board, 0o755)


def case_two_boards_one_display_file(c, _):
    """Two boards whose ZTIME.ANS links to one display file."""
    shared = c.work / "display"
    shared.mkdir()
    (shared / "ZTIME.ANS").write_bytes(b"o" * 3000)
    first = c.new_board(c.work / "board-one")
    second = c.new_board(c.work / "board-two")
    for board in (first, second):
        os.symlink(shared / "ZTIME.ANS", board / "ZTIME.ANS")
    shared_file_overlap(c, shared, first, second)
    if not (second / "ZTIME.ANS").is_symlink():
        c.problem("the link was replaced")


# --- Where one safeguard meets another ------------------------------------------
# Each case below makes, on the real system, a condition where two of the
# run's safeguards meet: a cut that cannot be made, a signal from another
# process, a wait that nobody ends, a lock that is not shared, a name that
# moves, a link planted by another user, a listing that fails.

def case_cut_that_keeps_failing(c, _):
    """A file system that cannot cut a file: every ftruncate fails (EIO).
    The earlier run's tail is overwritten with NUL bytes before the stop
    (162), and the diagnostic says so."""
    support.can_inject()
    board = c.new_board(c.work / "cut-fails")
    long_bulletins(board)
    before = support.snapshot(board)
    run = traced_in(c, board, "-e", "trace=ftruncate", "-e", "inject=ftruncate:error=EIO")
    c.expect_stopped(run, 162, "0003:0020", "ZTIME.ANS")
    if b"overwritten with NUL bytes" not in run.err:
        c.problem("the diagnostic does not say what became of the file")
    expect_new_then_nuls(c, board / "ZTIME.ANS", c.reference / "ZTIME.ANS")
    after = support.snapshot(board)
    for name in BULLETINS[1:]:
        if after.get(name) != before.get(name):
            c.problem(f"{name} changed")


def case_fault_signals_between_write_and_cut(c, _):
    """Fault signals sent by another process (a watchdog, timeout -s ABRT)
    as a bulletin's write returns: each is held to the cut, and on through
    the category's second bulletin, which nothing before it can make wait;
    it then ends the run with both bulletins whole."""
    support.can_inject()
    for name in ("ABRT", "SEGV", "BUS", "FPE", "ILL", "TRAP", "SYS"):
        number = getattr(signal, f"SIG{name}").value
        board = c.new_board(c.work / f"fault-{name}")
        long_bulletins(board)
        before = support.snapshot(board)
        run = traced_in(c, board, "-P", "ZTIME.ANS", "-e", "trace=write",
                        "-e", f"inject=write:signal=SIG{name}:when=1")
        say(f"    SIG{name}: exit status {run.status}")
        c.expect_status(run, 128 + number)
        c.expect_files(board, before, 2)


def case_fifo_bulletin_nobody_drains(c, _):
    """A FIFO bulletin that a reader holds open but never drains: the
    write waits, not under held signals, and a termination ends it at
    once, by the signal."""
    board = c.new_board(c.work / "fifo-full")
    os.mkfifo(board / "ZUPK.ANS")
    hold = os.open(board / "ZUPK.ANS", os.O_RDWR)
    filling = os.open(board / "ZUPK.ANS", os.O_WRONLY | os.O_NONBLOCK)
    try:
        os.write(filling, b"\0" * 65536)
    except BlockingIOError:
        pass
    os.close(filling)
    before = support.snapshot(board)
    ranker = start_ranker(c, board)
    if not holding_open(ranker.pid, "ZUPK.ANS"):
        c.problem("the run never opened ZUPK.ANS")
    time.sleep(0.3)
    ranker.terminate()
    status = ended_within(c, ranker, 5)
    os.close(hold)
    c.expect_status(c.ran(status), 128 + signal.SIGTERM)
    c.expect_files(board, before, 4)


# --- Leases and locks -------------------------------------------------------------

def start_lease_holder(c, path, mode):
    """lease.py on PATH in the background, its output in the working
    directory's file lease; returned once the lease is held, or Skip."""
    with open(c.work / "lease", "wb") as out:
        holder = subprocess.Popen([sys.executable, str(HERE / "lease.py"), str(path), mode],
                                  stdout=out, stderr=subprocess.STDOUT)
    # A loaded machine can take seconds to start Python.
    if poll(lambda: "leased" in read_text(c.work / "lease") or holder.poll() is not None,
            1000) and "leased" in read_text(c.work / "lease"):
        return holder
    holder.kill()
    holder.wait()
    raise Skip(f"no lease can be taken here: {read_text(c.work / 'lease').strip()}")


def stop(process):
    process.kill()
    process.wait()


def case_lease_never_given_up(c, _):
    """A lease on the user file that its holder never gives up: after
    about 5 s the run says what it waits for, and a termination ends the
    wait at once (not the kernel's lease-break-time later)."""
    support.need_root()
    try:
        break_time = int(Path("/proc/sys/fs/lease-break-time").read_text())
    except (OSError, ValueError):
        break_time = 0
    if break_time < 10:
        raise Skip(f"lease-break-time is {break_time} s, too short to see the wait")
    board = c.new_board(c.work / "lease-kept")
    before = support.snapshot(board)
    holder = start_lease_holder(c, board / "USERFILE.DAT", "write")
    ranker = start_ranker(c, board)
    # The line comes about 5 s into the wait; a run slow to start (a
    # sanitized build on a loaded machine) may reach its open late, so the
    # line is waited for well within the kernel's lease-break time.
    line = b"ranker: waiting for another process to give up its lease on USERFILE.DAT"
    said = lambda: line in (c.work / "err").read_bytes()  # noqa: E731
    poll(lambda: said() or ranker.poll() is not None, 90, 0.1)
    if not said():
        holding = "yes" if holder.poll() is None else "no"
        c.problem(f"after 9 s, no line says what the run waits for (the lease's holder"
                  f" still there: {holding}; it said: {read_text(c.work / 'lease')!r};"
                  f" the run said: {(c.work / 'err').read_bytes()[-300:]!r})")
    ranker.terminate()
    status = ended_within(c, ranker, 3)
    stop(holder)
    c.expect_status(c.ran(status), 128 + signal.SIGTERM)
    c.expect_files(board, before, 0)


def case_lease_taken_again_and_again(c, _):
    """A holder that takes its lease again each time it gives it up: the
    wait is bounded, and the run stops with 152 (not ready) naming the
    file. Between the holder's giving up and its taking again there is a
    moment with no lease, and a run that opens the file then rightly goes
    on; on a loaded machine the holder can be kept from its next call long
    enough. The case is made once more when that is what happened (the run
    was asked for and completed), so that the bound is what is tested."""
    support.need_root()
    board = c.work / "lease-again"
    for attempt in (1, 2):
        shutil.rmtree(board, ignore_errors=True)
        c.new_board(board)
        before = support.snapshot(board)
        holder = start_lease_holder(c, board / "USERFILE.DAT", "again")
        ranker = start_ranker(c, board, ["timeout", "-k", "5", "100"])
        status = ended_within(c, ranker, 95)
        stop(holder)
        if status != 0 or "asked" not in read_text(c.work / "lease"):
            break
        say(f"    attempt {attempt}: the run opened the file in a moment with no lease")
    run = c.ran(status)
    c.expect_stopped(run, 152, "0002:0010", "USERFILE.DAT")
    if b"gave up after 60 s waiting for another process" not in run.err:
        c.problem("the diagnostic does not say what the run waited for")
    c.expect_files(board, before, 0)


def case_check_under_a_read_lease(c, _):
    """ranker --check reads under a read lease without breaking it: it
    opens the inputs for reading only, and stamps no access time."""
    support.need_root()
    board = c.new_board(c.work / "check-lease")
    inputs = [board / "RANKER.CFG", board / "USERFILE.DAT"]
    long_ago = time.mktime((2001, 1, 1, 0, 0, 0, 0, 0, -1))
    for path in inputs:
        os.utime(path, (long_ago, path.stat().st_mtime))
    holder = start_lease_holder(c, board / "USERFILE.DAT", "read")
    before = [int(path.stat().st_atime) for path in inputs]
    run = c.run_in(board, arguments=["--check"], hang=10)
    stop(holder)
    c.expect_status(run, 0)
    if "asked" in read_text(c.work / "lease"):
        c.problem("--check broke the lease on USERFILE.DAT")
    if b"Outcome: a run would complete." not in run.out:
        c.problem(f"no outcome: {run.out[-80:]!r}")
    if [int(path.stat().st_atime) for path in inputs] != before:
        c.problem("--check stamped an access time")


def case_stale_board_lock(c, _):
    """A board lock held by a stale holder (a stopped run, a hung one;
    here the runner, through a descriptor no ranker inherits): the run
    says what it waits for at 5 s, and gives up at 60 s, as its line says,
    stopping with 152 at its first bulletin. The times are real ones, from
    just before the run is started: the notice's line is looked for every
    10 ms, and the run's end is the moment it is reaped."""
    board = c.new_board(c.work / "stale-lock")
    lock = lock_board(board)
    before = support.snapshot(board)
    notice = b"ranker: waiting for the board lock held by another run"
    started = time.time()
    ranker = start_ranker(c, board, ["timeout", "-k", "5", "100"])
    noticed = []

    def seen():
        if notice in (c.work / "err").read_bytes():
            noticed.append(time.time())
            return True
        return ranker.poll() is not None
    poll(seen, 1000)
    status = ranker.wait()
    ended = time.time()
    os.close(lock)
    if noticed:
        within_seconds(c, noticed[0] - started, 5.0, 5.2, "the notice")
    else:
        c.problem("no line says what the run waits for")
    within_seconds(c, ended - started, 60.0, 95.0, "the give-up")
    run = c.ran(status)
    c.expect_stopped(run, 152, "0003:0010", "ZTIME.ANS")
    if b"gave up after 60 s waiting for the board lock held by another run" not in run.err:
        c.problem("the diagnostic does not say how long the run waited")
    c.expect_files(board, before, 0)


def within_seconds(c, took, low, high, what):
    if low <= took <= high:
        say(f"    {what} at {took:.3f} s")
    else:
        c.problem(f"{what} came at {took:.3f} s, not between {low} and {high} s")


def case_break_just_before_the_board_lock(c, _):
    """A break that comes just before the board lock is asked for (strace
    sends it as the directory's open returns) ends the wait for a held
    lock: SIGTERM, by the signal itself."""
    support.can_inject()
    board = c.new_board(c.work / "break-lock")
    lock = lock_board(board)
    before = support.snapshot(board)
    run = c.run_in(board, ["timeout", "-k", "2", "10", *STRACE, "-o", "/dev/null", "-P", ".",
                           "-e", "trace=openat", "-e", "inject=openat:signal=SIGTERM:when=1"],
                   env=asan(QUIET_LEAKS))
    os.close(lock)
    c.expect_status(run, 128 + signal.SIGTERM)
    c.expect_files(board, before, 0)


# --- Names that move, links of another user ----------------------------------------

def case_input_renamed_away_meanwhile(c, _):
    """ZTIME.ANS is a hard link to the user file. strace stops the run as
    its open of ZTIME.ANS returns; the user file is renamed away meanwhile
    and back once the run has ended. The bulletin is still refused (5)."""
    support.can_inject()
    board = c.new_board(c.work / "renamed")
    os.link(board / "USERFILE.DAT", board / "ZTIME.ANS")
    users = md5(board / "USERFILE.DAT")
    # Which openat of the run opens ZTIME.ANS, counted in a first traced run
    # (refused, it changes nothing): strace's -P cannot tell the bulletin
    # from the user file's reopen through /proc/self/fd.
    traced_calls(c, board, c.work / "opens", "-e", "trace=openat")
    opens = [i for i, line in enumerate(read_text(c.work / "opens").splitlines(), 1)
             if '"ZTIME.ANS"' in line]
    if not opens:
        raise Skip("no open of ZTIME.ANS seen in a traced run")
    tracer = start(c, board, [*STRACE, "-o", c.work / "held", "-e", "trace=openat",
                              "-e", f"inject=openat:signal=SIGSTOP:when={opens[0]}", c.ranker],
                   env=asan(QUIET_LEAKS), session=False)
    held = held_by_strace(c, tracer, c.work / "held")
    if held is None:
        raise Skip("strace could not hold the run at the bulletin's open")
    os.rename(board / "USERFILE.DAT", board / "USERFILE.AWAY")
    os.kill(held, signal.SIGCONT)
    status = tracer.wait()
    os.rename(board / "USERFILE.AWAY", board / "USERFILE.DAT")
    c.expect_stopped(c.ran(status), 5, "0003:0010", "ZTIME.ANS")
    if md5(board / "USERFILE.DAT") != users:
        c.problem("the user file was overwritten")


def plant_link(target, link):
    """A symbolic link of the unprivileged user's."""
    os.symlink(target, link)
    os.lchown(link, NOBODY, NOBODY)


def case_links_of_another_user(c, _):
    """Bulletin links planted by another user (nobody) in a root-owned
    board, one to a file elsewhere and one to nowhere: a root run follows
    neither, and stops with 5 naming the link; --check says the same. A
    link of the run's own user is followed."""
    support.need_root()
    board, victim = c.work / "planted", c.work / "victim"
    owner = b"symbolic link owned by user 65534"
    for kind in ("existing", "dangling"):
        for path in (board, victim):
            shutil.rmtree(path, ignore_errors=True)
        victim.mkdir()
        c.new_board(board)
        if kind == "existing":
            (victim / "file").write_bytes(b"VICTIM\n")
        plant_link(victim / "file", board / "ZTIME.ANS")
        before = support.snapshot(board)
        run = c.run_in(board)
        say(f"    link to an {kind} file: exit status {run.status}")
        c.expect_stopped(run, 5, "0003:0010", "ZTIME.ANS")
        if owner not in run.err:
            c.problem("the diagnostic does not name the link's owner")
        c.expect_files(board, before, 0)
        if kind == "existing" and (victim / "file").read_bytes() != b"VICTIM\n":
            c.problem("the link's target was written")
        if kind == "dangling" and (victim / "file").exists():
            c.problem("the link's target was created")
        checked = c.run_in(board, arguments=["--check"], hang=10)
        c.expect_status(checked, 5)
        if owner not in checked.err:
            c.problem("--check does not say the link would be refused")
    os.lchown(board / "ZTIME.ANS", 0, 0)
    c.expect_clean_run(c.run_in(board))
    if not support.same_bytes(victim / "file", c.reference / "ZTIME.ANS"):
        c.problem("the run's own link was not followed")


def case_link_put_in_place_before_the_open(c, _):
    """ZTIME.ANS of an earlier run is a plain file. strace stops the run
    at the last call it makes before it first opens ZTIME.ANS (a look that
    follows no link, counted in a first traced run), and meanwhile the file
    is replaced by
    a link of another user (nobody) to a file elsewhere. Landlock is kept
    away (as on a kernel without it), so nothing but the open itself can
    refuse the link: the run stops with 5 naming the link, and the link's
    target is not written."""
    support.need_root()
    support.can_inject()
    board = c.new_board(c.work / "swapped")
    c.expect_clean_run(c.run_in(board))
    (c.work / "victim").mkdir()
    victim = c.work / "victim" / "file"
    victim.write_bytes(b"VICTIM\n")
    # The call before the write's open: its name, and which of its kind.
    traced_calls(c, board, c.work / "calls", *NO_LANDLOCK)
    calls = strace_lines(c.work / "calls")
    opens = [i for i, line in enumerate(calls) if '"ZTIME.ANS", ' in line
             and line.startswith("openat(")]
    if not opens or opens[0] == 0:
        raise Skip("no open of ZTIME.ANS seen in a traced run")
    call = calls[opens[0] - 1].split("(", 1)[0]
    which = sum(line.startswith(call + "(") for line in calls[:opens[0]])
    say(f"    the call before the open: {call} #{which}")
    tracer = start(c, board, [*STRACE, "-o", c.work / "held",
                              "-e", f"trace={call},landlock_create_ruleset", *NO_LANDLOCK,
                              "-e", f"inject={call}:signal=SIGSTOP:when={which}", c.ranker],
                   env=asan(QUIET_LEAKS), session=False)
    held = held_by_strace(c, tracer, c.work / "held")
    if held is None:
        raise Skip("strace could not hold the run before the bulletin's open")
    (board / "ZTIME.ANS").unlink()
    plant_link(victim, board / "ZTIME.ANS")
    os.kill(held, signal.SIGCONT)
    run = c.ran(tracer.wait())
    c.expect_stopped(run, 5, "0003:0010", "ZTIME.ANS")
    if b"symbolic link owned by user 65534" not in run.err:
        c.problem("the diagnostic does not name the link's owner")
    if victim.read_bytes() != b"VICTIM\n":
        c.problem("the link's target was written")


def case_link_swapped_while_judged(c, _):
    """A bulletin's link of the board's own (root's) leads into a display
    folder. strace holds the run where it reads the link's target, and
    again where it opens that target ahead; meanwhile the link is renamed
    away or removed and another user's link (nobody's) to a victim file put
    in its place. The file opened is the judged link's target, and at the
    bulletin's step the name is found to lead elsewhere: the run decides
    again, refuses the other user's link and stops with 5, saying the
    bulletin was replaced. Neither the victim nor the display file is
    written, with Landlock and without."""
    support.need_root()
    support.can_inject()
    for landlock in ("with", "without"):
        for hold in ("read_target", "open_target"):
            for swap in ("rename", "replace"):
                swapped_while_judged(c, landlock, hold, swap)


def reopen_number(c, board, *options):
    """Which openat of a run opens the first bulletin for writing, by its
    name in the folder its decision's walk reached (counted in a traced
    run), or None when the run makes no such open."""
    traced_calls(c, board, c.work / "opens", "-e", "trace=openat", *options)
    lines = strace_lines(c.work / "opens")
    opens = [i for i, line in enumerate(lines, 1)
             if re.match(r'openat\(\d+, "[^/"]+", O_WRONLY', line)]
    return opens[0] if opens else None


def swapped_while_judged(c, landlock, hold, swap):
    tag = f"{landlock}-{hold}-{swap}"
    board = c.new_board(c.work / f"swap-{tag}")
    display, victim = c.work / f"display-{tag}", c.work / f"victim-{tag}"
    display.mkdir()
    victim.write_bytes(b"VICTIM\n")
    (display / "ZTIME.ANS").write_bytes(b"EARLIER\n")
    os.symlink(display / "ZTIME.ANS", board / "ZTIME.ANS")
    no_landlock = NO_LANDLOCK if landlock == "without" else []
    # strace can hold a run (can_inject): a run that never makes the call
    # held on has lost the step the case is about.
    if hold == "read_target":
        hold_call = ["-e", "trace=readlinkat", "-e", "inject=readlinkat:signal=SIGSTOP:when=1"]
    else:
        when = reopen_number(c, board, *no_landlock)
        if when is None:
            c.problem(f"{tag}: the run opens no bulletin in the folder its walk reached")
            return
        (display / "ZTIME.ANS").write_bytes(b"EARLIER\n")
        hold_call = ["-e", "trace=openat", "-e", f"inject=openat:signal=SIGSTOP:when={when}"]
    tracer = start(c, board, [*STRACE, "-o", c.work / "held", *hold_call, *no_landlock,
                              c.ranker], env=asan(QUIET_LEAKS), session=False)
    held = held_by_strace(c, tracer, c.work / "held")
    if held is None:
        c.problem(f"{tag}: the run never made the call held at its {hold}")
        return
    if swap == "rename":
        os.rename(board / "ZTIME.ANS", board / "ZTIME.ANS.sysop")
    else:
        (board / "ZTIME.ANS").unlink()
    plant_link(victim, board / "ZTIME.ANS")
    os.kill(held, signal.SIGCONT)
    run = c.ran(tracer.wait())
    say(f"    {landlock} Landlock, held at the {hold}, link {swap}d: exit status {run.status}")
    c.expect_stopped(run, 5, "0003:0010", "ZTIME.ANS")
    if b"replaced during the run" not in run.err:
        c.problem(f"the diagnostic does not say the bulletin was replaced: {run.err[-300:]!r}")
    # Refused at its step, once confined (/etc/passwd no longer readable
    # with Landlock): the owner's name was read before.
    if b"owned by user 65534 (nobody" not in run.err and \
            subprocess.run(["getent", "passwd", "65534"], capture_output=True).stdout:
        c.problem("the refusal at the step does not name the link's owner")
    if victim.read_bytes() != b"VICTIM\n":
        c.problem("the other user's link was followed")
    if (display / "ZTIME.ANS").read_bytes() != b"EARLIER\n":
        c.problem("the file no longer under the bulletin's name was written")


# --- Every link on the way, and what is opened ahead ---------------------------

BOARD_OWNER, OTHER_MEMBER, SERVICE_USER = 1001, 1002, 1003


def as_user(uid):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]


def checked_and_run(c, board, prefix=(), env=None):
    """ranker --check, then a run, on BOARD: both runs."""
    checked = c.run_in(board, prefix, arguments=["--check"], hang=20, env=env)
    return checked, c.run_in(board, prefix, env=env)


def expect_agreeing_stop(c, checked, run, code, site, name, words):
    """The run stopped with CODE at NAME, --check said it would, and both
    lines name the link and its owner (WORDS)."""
    c.expect_stopped(run, code, site, name)
    if checked.status != run.status:
        c.problem(f"--check {checked.status}, the run {run.status}")
    for said, who in ((run.err, "the run"), (checked.err, "--check")):
        if words.encode() not in said:
            c.problem(f"{who} does not say {words!r}: {said[-300:]!r}")


def chain_board(c, tag, owner, link_owner, through_folder):
    """A board of OWNER whose ZTIME.ANS is OWNER's link into a display
    folder of another account; there, LINK_OWNER's link leads on to a
    victim of root's: the link ends the chain, or, THROUGH_FOLDER, stands
    for a folder in the path. The board, the victim and the link judged."""
    board = c.new_board(c.work / f"chain-{tag}")
    show, out = c.work / f"show-{tag}", c.work / f"out-{tag}"
    for folder in (show, out):
        folder.mkdir()
    (out / "ZTIME.ANS").write_bytes(b"VICTIM\n")
    for path in (out, out / "ZTIME.ANS"):
        os.chown(path, owner, owner)
    if through_folder:
        os.symlink(out, show / "sub")
        judged = show / "sub"
        os.symlink(show / "sub" / "ZTIME.ANS", board / "ZTIME.ANS")
    else:
        os.symlink(out / "ZTIME.ANS", show / "ZTIME.ANS")
        judged = show / "ZTIME.ANS"
        os.symlink(show / "ZTIME.ANS", board / "ZTIME.ANS")
    os.lchown(judged, link_owner, link_owner)
    os.chown(show, OTHER_MEMBER, OTHER_MEMBER)
    for path in [board, *board.iterdir()]:
        os.lchown(path, owner, owner)
    os.chmod(board, 0o775)
    return board, out / "ZTIME.ANS", judged


def case_link_chains(c, _):
    """Links past the bulletin's own: a link in the display folder the
    bulletin's link leads to, and a link standing for a folder on the way,
    each of another account. As root in root's board, and as the board's
    owner (1001) in its own, the run stops with 5 naming that link and its
    owner, --check says the same, and the victim is not written; given to
    the board's owner, each chain is followed by both."""
    can_drop_to(BOARD_OWNER)
    for who, owner, prefix in (("root", 0, ()), ("owner", BOARD_OWNER, as_user(BOARD_OWNER))):
        for through in (False, True):
            tag = f"{who}-{'folder' if through else 'file'}"
            board, victim, judged = chain_board(c, tag, owner, OTHER_MEMBER, through)
            before = support.snapshot(board)
            checked, run = checked_and_run(c, board, prefix)
            say(f"    {tag}: --check {checked.status}, run {run.status}")
            expect_agreeing_stop(c, checked, run, 5, "0003:0010", "ZTIME.ANS",
                                 f"leads through {judged}, a symbolic link owned by user"
                                 f" {OTHER_MEMBER}")
            c.expect_files(board, before, 0)
            if victim.read_bytes() != b"VICTIM\n":
                c.problem(f"{tag}: the other account's link was followed")
            os.lchown(judged, owner, owner)
            checked, run = checked_and_run(c, board, prefix)
            if checked.status != 0 or run.status != 0:
                c.problem(f"{tag}, the board owner's chain: --check {checked.status},"
                          f" run {run.status}: {run.err[-200:]!r}")
            if not support.same_bytes(victim, c.reference / "ZTIME.ANS"):
                c.problem(f"{tag}: the trusted chain's file is not the new bulletin")


def can_drop_to(uid):
    support.need_root()
    support.need_program("setpriv")
    if subprocess.run(as_user(uid) + ["true"], stderr=subprocess.DEVNULL).returncode:
        raise Skip(f"setpriv cannot switch to uid {uid}")


def in_private_users(c, directory, uid, arguments=()):
    """The program run as UID in a user namespace mapped as systemd's
    PrivateUsers=yes maps a unit's: root and the unit's user to
    themselves, every other id to the overflow id."""
    support.need_program("unshare")
    inner = f"read go; exec setpriv --reuid={uid} --regid={uid} --keep-groups \"$0\" \"$@\""
    with open(c.work / "out", "wb") as out, open(c.work / "err", "wb") as err:
        process = subprocess.Popen(["unshare", "--user", "--", "sh", "-c", inner,
                                    str(c.ranker), *arguments], cwd=directory,
                                   stdin=subprocess.PIPE, stdout=out, stderr=err,
                                   start_new_session=True)
        try:
            time.sleep(0.2)
            mapping = f"0 0 1\n{uid} {uid} 1\n"
            Path(f"/proc/{process.pid}/uid_map").write_text(mapping)
            Path(f"/proc/{process.pid}/setgroups").write_text("deny")
            Path(f"/proc/{process.pid}/gid_map").write_text(mapping)
        except OSError as error:
            process.kill()
            process.wait()
            raise Skip(f"no user namespace can be mapped here: {error}")
        process.stdin.write(b"go\n")
        process.stdin.close()
        status = support.shell_status(process.wait(timeout=60))
    return c.ran(status)


def case_overflow_owner_in_private_users(c, _):
    """The shipped unit's user namespace (PrivateUsers=yes): a board of
    account 1001, made writable to its group, a link there of account
    1002, and the run as the unit's user 1003. Inside, both owners read as
    the overflow id; that id is nobody's, so the link is not followed: 5,
    and --check says so too. The victim is not written."""
    can_drop_to(SERVICE_USER)
    board = c.new_board(c.work / "private-users")
    victim = c.work / "victim-private"
    victim.write_bytes(b"VICTIM\n")
    os.chmod(victim, 0o666)
    for path in board.iterdir():
        os.chown(path, BOARD_OWNER, BOARD_OWNER)
        os.chmod(path, 0o666)
    os.chown(board, BOARD_OWNER, BOARD_OWNER)
    os.chmod(board, 0o777)
    os.symlink(victim, board / "ZTIME.ANS")
    os.lchown(board / "ZTIME.ANS", OTHER_MEMBER, OTHER_MEMBER)
    before = support.snapshot(board)
    checked = in_private_users(c, board, SERVICE_USER, ["--check"])
    run = in_private_users(c, board, SERVICE_USER)
    say(f"    --check {checked.status}, run {run.status}")
    expect_agreeing_stop(c, checked, run, 5, "0003:0010", "ZTIME.ANS",
                         "the overflow id")
    c.expect_files(board, before, 0)
    if victim.read_bytes() != b"VICTIM\n":
        c.problem("the link was followed")


def waiting_reader(c, fifo):
    """A reader waiting on the FIFO, its output in the work directory."""
    out = open(c.work / "shown", "wb")
    reader = subprocess.Popen(["cat", str(fifo)], stdout=out, stderr=subprocess.DEVNULL)
    out.close()
    time.sleep(0.2)
    return reader


def expect_still_waiting(c, reader, what):
    time.sleep(0.3)
    if reader.poll() is not None:
        c.problem(f"{what}: the FIFO's reader got an end of file")


def case_fifo_reader_not_met_ahead(c, _):
    """A FIFO bulletin with a reader waiting: ranker --check leaves the
    reader waiting (it opens no bulletin), lists the board without stamping
    its access time, and says a run writes to its reader, or stops with 152
    with none; a run that stops at a bad RANKER.CFG (106) leaves it waiting
    too (only regular files are opened ahead). A run then writes the
    bulletin to the reader, whole."""
    board = c.new_board(c.work / "fifo-reader")
    os.mkfifo(board / "ZTIME.ANS")
    # Without a reader a run stops there, as --check says it may.
    c.expect_stopped(c.run_in(board), 152, "0003:0010", "ZTIME.ANS")
    reader = waiting_reader(c, board / "ZTIME.ANS")
    try:
        checked = c.run_in(board, arguments=["--check"], hang=20)
        c.expect_status(checked, 0)
        if b"note: ZTIME.ANS is a FIFO: a run writes the bulletin to its reader, or stops" \
                b" here with code 152 if none reads it at that moment" not in checked.out:
            c.problem(f"--check does not say a run writes to the reader: {checked.out[-300:]!r}")
        expect_still_waiting(c, reader, "--check")
        # Its listing, like its inputs, leaves the board's access time.
        traced_calls(c, board, c.work / "calls", "-e", "trace=openat", arguments=["--check"])
        listings = [line for line in strace_lines(c.work / "calls") if '"."' in line]
        if not listings or any("O_NOATIME" not in line for line in listings if "O_PATH" not in line):
            c.problem(f"--check lists the board without O_NOATIME: {listings[:3]}")
        expect_still_waiting(c, reader, "a traced --check")
        config = (board / "RANKER.CFG").read_bytes()
        (board / "RANKER.CFG").write_bytes(b"THE NIGHT OWL BBS\r\n240;\r\n25\r\n")
        c.expect_stopped(c.run_in(board), 106, "0001:0030", "RANKER.CFG")
        expect_still_waiting(c, reader, "a run stopped at RANKER.CFG")
        (board / "RANKER.CFG").write_bytes(config)
        c.expect_clean_run(c.run_in(board))
        reader.wait(timeout=10)
        if (c.work / "shown").read_bytes() != (c.reference / "ZTIME.ANS").read_bytes():
            c.problem("the reader did not get the bulletin whole")
    finally:
        reader.kill()
        reader.wait()


def case_renamed_while_written(c, _):
    """strace holds the run between its write of ZTIME.ANS and the cut,
    and meanwhile ZTIME.ANS is renamed to ZTIME.OLD: the run does not
    complete with its bulletin under another name, but stops at that
    bulletin's close with 5, saying it was replaced while it was written."""
    support.can_inject()
    board = c.new_board(c.work / "renamed-written")
    long_bulletins(board)
    tracer, held = hold_first_run(c, board, board)
    os.rename(board / "ZTIME.ANS", board / "ZTIME.OLD")
    os.kill(held, signal.SIGCONT)
    run = c.ran(tracer.wait(), "out-a", "err-a")
    c.expect_stopped(run, 5, "0003:0020", "ZTIME.ANS")
    if b"was replaced during the run, while it was written" not in run.err:
        c.problem(f"the line does not say the bulletin was replaced: {run.err[-200:]!r}")
    if (board / "ZTIME.ANS").exists():
        c.problem("a new ZTIME.ANS was made")


def case_two_runs_on_one_fifo(c, _):
    """Two runs at once on a board whose ZTIME.ANS is a FIFO with one
    reader: nothing is opened ahead, so the run that takes the board's
    lock first writes the reader one whole bulletin, and the other's step
    comes only once that bulletin is closed. It stops with 152 when the
    reader is gone by then; a reader that has not yet closed its end after
    the end of file is still a reader, and that run's open succeeds: 0.
    Either way the reader is handed whole bulletins, never two run
    together: one, or, where the second run's open came before the reader
    had read to the first one's end (a busy machine), so that the FIFO
    shows it no end between them, the two whole, one after the other."""
    board = c.new_board(c.work / "fifo-two-runs")
    os.mkfifo(board / "ZTIME.ANS")
    reader = waiting_reader(c, board / "ZTIME.ANS")
    try:
        runs = [start(c, board, [c.ranker], f"out-{n}", f"err-{n}") for n in "ab"]
        statuses = sorted(support.shell_status(run.wait(timeout=60)) for run in runs)
        reader.wait(timeout=10)
    finally:
        reader.kill()
        reader.wait()
    say(f"    exit statuses: {statuses}")
    if statuses not in ([0, 152], [0, 0]):
        c.problem(f"exit statuses {statuses}, expected a 0 and a 0 or 152")
    shown = (c.work / "shown").read_bytes()
    bulletin = (c.reference / "ZTIME.ANS").read_bytes()
    whole = [bulletin] if statuses == [0, 152] else [bulletin, bulletin * 2]
    if shown not in whole:
        c.problem(f"the reader did not get whole bulletins ({len(shown)} bytes, "
                  f"a bulletin is {len(bulletin)})")


def case_rule_from_the_judged_fifo(c, _):
    """A board of root's, 0775, with another user's FIFO ZTUSER.TXT and no
    reader, so its open waits for its step and it gets a Landlock rule.
    strace holds the run at that rule while the FIFO is replaced by that
    user's link to a file of root's. The rule is made from the FIFO's own
    descriptor: no open by the name follows a link, the run stops at
    ZTUSER.TXT with 5 (the link is not followed), and root's file is not
    written."""
    support.need_root()
    support.can_inject()
    board = c.new_board(c.work / "raced-rule")
    c.expect_clean_run(c.run_in(board))
    os.chmod(board, 0o775)
    (board / "ZTUSER.TXT").unlink()
    os.mkfifo(board / "ZTUSER.TXT")
    os.chown(board / "ZTUSER.TXT", NOBODY, NOBODY)
    victim = c.work / "victim-raced"
    victim.write_bytes(b"VICTIM\n")
    log = c.work / "held"
    tracer = start(c, board, [*STRACE, "-o", log, "-e", "trace=openat,landlock_add_rule",
                              "-e", "inject=landlock_add_rule:signal=SIGSTOP:when=1", c.ranker],
                   env=asan(QUIET_LEAKS), session=False)
    held = held_by_strace(c, tracer, log)
    if held is None:
        raise Skip("strace could not hold the run at its Landlock rule")
    (board / "ZTUSER.TXT").unlink()
    plant_link(victim, board / "ZTUSER.TXT")
    os.kill(held, signal.SIGCONT)
    run = c.ran(tracer.wait())
    c.expect_status(run, 5)
    c.expect_diagnostic(run, "ZTUSER.TXT")
    if victim.read_bytes() != b"VICTIM\n":
        c.problem("root's file was written through the raced link")
    for line in strace_lines(log):
        if '"ZTUSER.TXT"' in line and "O_NOFOLLOW" not in line:
            c.problem(f"an open of the name follows a link: {line}")


def case_device_not_opened_ahead(c, _):
    """A trusted link to a device (/dev/ptmx) in a run that stops at a
    missing USERFILE.DAT: the device is never opened, only looked at."""
    support.can_inject()
    board = c.new_board(c.work / "device-ahead")
    os.symlink("/dev/ptmx", board / "ZUPK.ANS")
    (board / "USERFILE.DAT").unlink()
    traced_calls(c, board, c.work / "calls", "-e", "trace=openat,open")
    opens = [line for line in strace_lines(c.work / "calls")
             if '"ptmx"' in line or '"/dev/ptmx"' in line]
    say(f"    opens of the device: {opens}")
    if not opens:
        c.problem("the device was not even looked at")
    for line in opens:
        if "O_PATH" not in line:
            c.problem(f"the device was opened: {line}")
    c.expect_stopped(c.run_in(board), 2, "0002:0010", "USERFILE.DAT")


def case_terminal_link_without_terminal(c, _):
    """ZTIME.ANS linked to /dev/tty in a run with no controlling terminal
    (as under cron): the run stops with 152 and --check predicts it."""
    board = c.new_board(c.work / "tty-link")
    os.symlink("/dev/tty", board / "ZTIME.ANS")
    checked, run = checked_and_run(c, board)
    # The line names the link and where it leads.
    c.expect_stopped(run, 152, "0003:0010", "ZTIME.ANS -> /dev/tty")
    if checked.status != 152:
        c.problem(f"--check {checked.status}, the run 152")


def case_socket_in_a_bulletins_place(c, _):
    """A Unix socket left where a bulletin goes: 152 from the run and from
    --check alike."""
    import socket
    board = c.new_board(c.work / "socket")
    server = socket.socket(socket.AF_UNIX)
    server.bind(str(board / "ZTIME.TXT"))
    try:
        checked, run = checked_and_run(c, board)
    finally:
        server.close()
    c.expect_stopped(run, 152, "0003:0030", "ZTIME.TXT")
    if checked.status != 152:
        c.problem(f"--check {checked.status}, the run 152")


def case_renamed_while_waiting_for_the_lock(c, _):
    """While the run waits for the board's lock (held here), its ZTIME.ANS
    is renamed to ZTIME.OLD and a new file renamed over ZTIME.TXT. The
    run never writes a file no longer under its name: confined, it stops
    with 5, saying ZTIME.ANS was replaced; without Landlock it decides
    again, and writes new files under both names. ZTIME.OLD and what
    another job put there stay as they were."""
    support.can_inject()
    for landlock in ("with", "without"):
        board = c.new_board(c.work / f"renamed-lock-{landlock}")
        long_bulletins(board)
        lock = lock_board(board)
        prefix = [*STRACE, "-o", "/dev/null", *NO_LANDLOCK] if landlock == "without" else []
        ranker = start(c, board, [*prefix, c.ranker], env=asan(TRACED))
        pid = ranker.pid
        if prefix:
            poll(lambda: traced_ranker(ranker) is not None, 1000)
            pid = traced_ranker(ranker) or pid
        if not waits_for_lock(pid):
            c.problem("the run did not wait for the board's lock")
        os.rename(board / "ZTIME.ANS", board / "ZTIME.OLD")
        (board / "ZTIME.NEW").write_bytes(b"ANOTHER JOB\r\n")
        os.rename(board / "ZTIME.NEW", board / "ZTIME.TXT")
        os.close(lock)
        run = c.ran(ranker.wait(timeout=60))
        say(f"    {landlock} Landlock: exit status {run.status}")
        if (board / "ZTIME.OLD").read_bytes() != b"o" * 3000:
            c.problem(f"{landlock} Landlock: ZTIME.OLD, no longer under its name, was written")
        if landlock == "with":
            c.expect_stopped(run, 5, "0003:0010", "ZTIME.ANS")
            if b"was replaced during the run" not in run.err:
                c.problem(f"the line does not say the bulletin was replaced: {run.err[-200:]!r}")
            if (board / "ZTIME.TXT").read_bytes() != b"ANOTHER JOB\r\n":
                c.problem("ZTIME.TXT changed")
        else:
            c.expect_clean_run(run)
            for name in ("ZTIME.ANS", "ZTIME.TXT"):
                if not support.same_bytes(board / name, c.reference / name):
                    c.problem(f"without Landlock: {name} is not the new bulletin")


# --- Descriptors and confinement -----------------------------------------------------

def limited_run(directory, limit, command):
    """COMMAND in DIRECTORY with RLIMIT_NOFILE at LIMIT, as ulimit -n sets
    it; its exit status."""
    def lower():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    return subprocess.run([str(part) for part in command], cwd=directory,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, env=asan(QUIET_LEAKS),
                          preexec_fn=lower).returncode


def bulletins_sum(directory):
    whole = b"".join((directory / name).read_bytes() for name in BULLETINS
                     if (directory / name).is_file())
    return hashlib.md5(whole).hexdigest()


def case_descriptor_limits(c, _):
    """With RLIMIT_NOFILE at every value from 6 to 30, on a board of a
    first run and on one whose bulletins are all there: the confined run,
    the same run with the kernel refusing confinement and ranker --check
    end alike, and both runs leave the same bulletins. Descriptors held
    for the confinement cost the run none of its own."""
    support.can_inject()
    runs = {
        "confined": ["setsid", "-w", c.ranker],
        "refused": [*STRACE, "-o", "/dev/null", "-e", "trace=prctl",
                    "-e", "inject=prctl:error=EINVAL", "setsid", "-w", c.ranker],
        "check": ["setsid", "-w", c.ranker, "--check"],
    }
    for kind in ("first", "later"):
        for limit in range(6, 31):
            status, boards = {}, {}
            for run, command in runs.items():
                boards[run] = c.new_board(c.work / f"limit-{kind}-{limit}-{run}")
                if kind == "later":
                    for name in BULLETINS:
                        (boards[run] / name).write_bytes(b"EARLIER\n")
                status[run] = limited_run(boards[run], limit, command)
            if not status["confined"] == status["refused"] == status["check"]:
                c.problem(f"{kind} run, limit {limit}: confined {status['confined']},"
                          f" unconfined {status['refused']}, --check {status['check']}")
            if bulletins_sum(boards["confined"]) != bulletins_sum(boards["refused"]):
                c.problem(f"{kind} run, limit {limit}: the confined and the unconfined"
                          " run left different bulletins")
        # Where nothing is short, the run completes.
        if status["confined"] != 0:
            c.problem(f"{kind} run, limit 30: exit status {status['confined']}")


def rule_board(c, board, display):
    """A board whose ZTIME.ANS links into a display folder."""
    for path in (board, display):
        shutil.rmtree(path, ignore_errors=True)
    c.new_board(board)
    display.mkdir()
    os.symlink(display / "ZTIME.ANS", board / "ZTIME.ANS")


def case_landlock_rule_refused(c, _):
    """landlock_add_rule refused (EINVAL, ENOMEM) at each of its calls, on
    a first run that makes its bulletins in the board and one through a
    link into a display folder: the ruleset is then not enforced, the run
    writes the same bulletins as unconfined, and --check names what was
    left out. On a later run, with every bulletin there, no rule is asked
    for at all."""
    support.can_inject()
    counted = c.work / "rules-count"
    rule_board(c, counted, c.work / "rules-count-display")
    landlock = ["-e", "trace=landlock_add_rule,landlock_restrict_self"]
    traced_calls(c, counted, c.work / "calls", *landlock)
    if "landlock_restrict_self" not in read_text(c.work / "calls"):
        raise Skip("this kernel does not confine a run with Landlock")
    calls = read_text(c.work / "calls").count("landlock_add_rule")
    say(f"    a first run asks for {calls} rules")
    if calls < 2:
        c.problem(f"a first run asked for {calls} rules, not one for each folder")
    for error in ("EINVAL", "ENOMEM"):
        for when in range(1, calls + 1):
            rule_refused(c, error, when)
    # A later run: every bulletin is opened before confining.
    traced_calls(c, counted, c.work / "calls", *landlock)
    later = read_text(c.work / "calls")
    if "landlock_add_rule" in later:
        c.problem(f"a later run asked for rules: {later[:200]!r}")
    if not re.search(r"landlock_restrict_self.* = 0", later):
        c.problem(f"a later run was not confined: {later!r}")


def rule_refused(c, error, when):
    board = c.work / f"rules-{error}-{when}"
    display = c.work / f"rules-{error}-{when}-display"
    refuse = ["-e", "trace=landlock_add_rule",
              "-e", f"inject=landlock_add_rule:error={error}:when={when}"]
    rule_board(c, board, display)
    run = traced_in(c, board, *refuse)
    if run.status != 0:
        c.problem(f"{error} at rule {when}: exit status {run.status}")
    if not support.same_bytes(display / "ZTIME.ANS", c.reference / "ZTIME.ANS"):
        c.problem(f"{error} at rule {when}: ZTIME.ANS not written")
    for name in BULLETINS[1:]:
        if not support.same_bytes(board / name, c.reference / name):
            c.problem(f"{error} at rule {when}: {name} not written")
    rule_board(c, board, display)
    out = subprocess.run([*STRACE, "-o", "/dev/null", *refuse, str(c.ranker), "--check"],
                         cwd=board, stdin=subprocess.DEVNULL, capture_output=True,
                         env=asan(QUIET_LEAKS)).stdout.decode(errors="replace")
    lines = [l.removeprefix("Confinement: ") for l in out.splitlines()
             if l.startswith("Confinement: ")]
    line = "\n".join(lines)
    if "files left out: the rule for " not in line:
        c.problem(f'{error} at rule {when}: --check says "Confinement: {line}"')
    if line.startswith("files "):
        c.problem(f"{error} at rule {when}: --check says files are confined")


def case_failed_listing(c, _):
    """A listing of the directory that fails (EIO at getdents) is a
    failure: with only ranker.cfg there, the run stops with the device's
    162, not 2; with only ztime.ans there, no second copy ZTIME.ANS is
    made. With every name there as spelt, the run lists nothing and
    completes, and --check says it would."""
    support.can_inject()
    listing = ["-e", "trace=getdents64,getdents", "-e", "inject=getdents64,getdents:error=EIO"]
    board = c.new_board(c.work / "listing-config")
    os.rename(board / "RANKER.CFG", board / "ranker.cfg")
    before = support.snapshot(board)
    c.expect_stopped(traced_in(c, board, *listing), 162, "0001:0010", "RANKER.CFG")
    c.expect_files(board, before, 0)

    # Every name there as spelt: the run lists nothing, and --check loses
    # only its note on other letter cases.
    board = c.new_board(c.work / "listing-all-there")
    long_bulletins(board)
    before = support.snapshot(board)
    checked = c.run_in(board, [*STRACE, "-o", "/dev/null", *listing], env=asan(TRACED),
                       arguments=["--check"])
    c.expect_status(checked, 0)
    if b"Outcome: a run would complete." not in checked.out:
        c.problem(f"--check does not say a run completes: {checked.out[-200:]!r}")
    c.expect_files(board, before, 0)
    c.expect_clean_run(traced_in(c, board, *listing))

    board = c.new_board(c.work / "listing-bulletin")
    (board / "ztime.ans").write_bytes(b"OLD\r\n")
    before = support.snapshot(board)
    c.expect_stopped(traced_in(c, board, *listing), 162, "0003:0010", "ZTIME.ANS")
    c.expect_files(board, before, 0)


# --- A caller's lock, a share that hangs ----------------------------------------------

def ranker_in_session(session):
    """The pid of the ranker in the session SESSION, or None."""
    found = subprocess.run(["pgrep", "-s", str(session), "-x", "ranker"],
                           capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else None


def holds_lock(pid, fd):
    try:
        return "\nlock:" in Path(f"/proc/{pid}/fdinfo/{fd}").read_text()
    except OSError:
        return False


def case_caller_lock_lasts_the_run(c, _):
    """flock(1)'s idioms, the shell handing the run the locked descriptor
    9 and exec'ing it: the run keeps that descriptor, and with it the
    lock, to its end. While the first run goes on (held at the board's
    lock), a second wrapper finds the lock taken and gives up at once,
    starting no run; the first run then completes."""
    support.need_program("flock")
    support.need_program("bash")
    board = c.new_board(c.work / "caller-lock")
    lock_file = c.work / "ranker.lock"
    idioms = {
        "subshell": f"( flock -n 9 || exit 1; {c.ranker} ) 9>{lock_file}",
        "exec": f"exec 9>{lock_file}; flock -n 9 || exit 1; exec {c.ranker}",
    }
    for idiom, script in idioms.items():
        board_lock = lock_board(board)
        before = support.snapshot(board)
        first = start(c, board, ["timeout", "-k", "5", "60", "bash", "-c", script],
                      f"out-{idiom}", f"err-{idiom}")
        try:
            pid = []
            if not poll(lambda: bool(pid.append(ranker_in_session(first.pid)) or pid[-1])
                        and waits_for_lock(pid[-1]), 500):
                c.problem(f"{idiom}: the first run never waited for the board's lock")
            elif not holds_lock(pid[-1], 9):
                c.problem(f"{idiom}: the run no longer holds the caller's lock (descriptor 9)")
            second = c.run_in(board, ["bash", "-c", script], hang=20)
            if second.status != 1 or second.out or second.err:
                c.problem(f"{idiom}: the second wrapper gave {second.status}, "
                          f"{(second.out + second.err)[:80]!r}, not 1 and nothing")
            if first.poll() is not None:
                c.problem(f"{idiom}: the first run ended before its lock was free")
        finally:
            os.close(board_lock)
        status = ended_within(c, first, 30)
        c.expect_clean_run(c.ran(status, f"out-{idiom}", f"err-{idiom}"))
        c.expect_files(board, before, 18)


def case_caller_locks_the_board(c, _):
    """flock(1) run on the board's directory itself, `flock BOARD ranker`:
    the caller's lock is the board's lock, and the run takes it through the
    descriptor it was handed instead of waiting for it."""
    support.need_program("flock")
    board = c.new_board(c.work / "board-locked")
    before = support.snapshot(board)
    run = c.run_in(board, ["flock", str(board)], hang=40)
    c.expect_clean_run(run)
    if b"waiting for" in run.err:
        c.problem(f"the run waited for its caller's lock: {run.err[-200:]!r}")
    c.expect_files(board, before, 18)


def case_break_ends_a_hung_open(c, arguments):
    """A bulletin linked onto a share whose server never answers an open
    or the making of a file, and answers each interruption with EINTR
    (tests/support/hung_share.cc). A break (SIGINT, as Ctrl-C sends it)
    ends the run at once: "^C", 255. Resuming the interrupted call would
    wait again, for ever. The first bulletin, hung in its open: nothing is
    written. The second of a category, to be made on the share once the
    first is written: the first's signal hold, which lingers for a second
    bulletin opened ahead, is let go before this open, so the break ends
    it too; only the first bulletin is written."""
    if len(arguments) < 4 or not Path(arguments[3]).is_file():
        raise Skip("the FUSE server was not built (no libfuse3 development files)")
    if not Path("/dev/fuse").exists():
        raise Skip("no /dev/fuse here")
    share = c.work / "share"
    share.mkdir()
    with open(c.work / "share.log", "wb") as log:
        server = subprocess.Popen([arguments[3], str(share)], stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log)
    try:
        if not poll(lambda: os.path.ismount(share) or server.poll() is not None, 500) \
                or not os.path.ismount(share):
            raise Skip(f"mounting the FUSE share was refused: {read_text(c.work / 'share.log')}")
        for bulletin, target, written in (("ZTIME.ANS", "hung", 0), ("ZTIME.TXT", "new", 1)):
            board = c.new_board(c.work / f"hung-share-{bulletin}")
            c.expect_clean_run(c.run_in(board))
            os.unlink(board / bulletin)
            os.symlink(share / target, board / bulletin)
            for name in support.BULLETINS[:written]:
                (board / name).write_bytes(b"EARLIER\r\n")
            before = support.snapshot(board)
            ranker = start_ranker(c, board)
            # Waiting in an open: on x86-64 openat is call 257.
            if not poll(lambda: syscall(ranker.pid)[0] == "257", 500, in_a_row=10):
                c.problem(f"{bulletin}: the run never waited in the share's open: "
                          f"{syscall(ranker.pid)}")
            ranker.send_signal(signal.SIGINT)
            run = c.ran(ended_within(c, ranker, 10))
            say(f"    {bulletin} on the hung share: exit status {run.status}")
            c.expect_status(run, 255)
            if run.out or not run.err.endswith(b"^C\n"):
                c.problem(f"{bulletin}: the break was not shown alone: "
                          f"{run.out[:80]!r} {run.err[-80:]!r}")
            c.expect_files(board, before, written)
    finally:
        subprocess.run(["umount", "-l", str(share)], stderr=subprocess.DEVNULL)
        server.kill()
        server.wait()


case_break_ends_a_hung_open.mounts = True


CASES = {name.removeprefix("case_"): function for name, function in globals().items()
         if name.startswith("case_")}
