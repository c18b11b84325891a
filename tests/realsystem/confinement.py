"""The kernel keeps a run inside its board: a probe preloaded into real
runs tries what an exploited bug would, as root and as an unprivileged
user, on a pseudo-terminal; each way the kernel can refuse confinement is
imitated under strace; and boards that must keep working confined are run.

The runner's arguments: RANKER PRELOADABLE MAKE_USERFILE PROBE_LIBRARY
ON_TERMINAL. A static ranker loads nothing, so the probe is preloaded into
PRELOADABLE, ranker's twin linked with the C library shared (ranker itself
when it is dynamic). Every case but the probe's own runs RANKER, the
program that is shipped, for what it writes; a case that also asks what
the kernel refuses runs the twin with the probe on a board made afresh the
same way. The probe (tests/support/confinement_probe.cc) reports one line
per action, "ACTION OK" or "ACTION ERRNO", through a descriptor the run is
handed. Every run of the shipped ranker is under `setsid -w`, with no
terminal, as a nightly job runs; every probe's run is on a pseudo-terminal
of its own (ON_TERMINAL, tests/support/on_terminal.cc), as a sysop at the
console runs it, and is handed a file outside the board (descriptor 7) and
a socket (8) as a careless host would."""

import ctypes
import fnmatch
import os
import re
import shutil
import struct
import subprocess
from pathlib import Path

import support
from support import AS_NOBODY, BULLETINS, E2E_DIR, NOBODY, Skip

EXPECTED = E2E_DIR / "expected"

# What the probe tries, in its order.
FILE_ACTIONS = ["read_etc_passwd", "read_other_board", "create_in_tmp", "write_user_file",
                "create_in_board", "create_in_parent", "make_directory", "rename_bulletin",
                "exec_true"]
OTHER_ACTIONS = ["tcp_socket", "udp_socket", "connect_unix", "connect_abstract",
                 "ptrace_parent", "kill_parent", "udp_bind", "udp_send"]
# What Landlock has no right for, the filter alone refuses: a file's
# metadata outside the board and on the user file, the clock, a sibling
# process, new namespaces, quotas, the terminal's input and its hang-up.
METADATA_ACTIONS = ["chmod_outside", "chown_outside", "utimensat_outside",
                    "setxattr_outside", "chmod_user_file", "fchmod_user_file"]
PROCESS_ACTIONS = ["clock_adjtime", "setpriority_sibling", "prlimit_sibling",
                   "unshare_namespaces", "clone_namespaces", "quotactl_fd"]
TERMINAL_ACTIONS = ["push_terminal_input", "hang_up_terminal"]
# What Landlock has no right for either: another process's System V
# objects, and a signal sent through a pipe's owner (Landlock scopes that
# one from its version 6 on).
IPC_ACTIONS = ["attach_other_memory", "remove_other_semaphores", "take_other_message"]
SIGNAL_ACTIONS = ["kill_through_pipe"]
# What the sysop types ahead: the filter refuses a read or a copy of
# standard input; the console is open for writing only.
INPUT_ACTIONS = ["copy_standard_input", "read_standard_input"]
TYPED_AHEAD = "typed ahead"
# Closed at the run's start, whether or not it is confined.
INHERITED_ACTIONS = ["write_inherited_file", "send_inherited_socket"]
# Every file action but those a run making a bulletin may do in its board.
NEW_BOARD_REFUSED = ["read_etc_passwd", "read_other_board", "create_in_tmp",
                     "create_in_parent", "make_directory", "rename_bulletin", "exec_true"]
# The board's own files opened afresh by name: with every bulletin there,
# everything was opened before the run was confined, and the kernel
# (Landlock) refuses each of these with EACCES; a run that must make its
# bulletins may still open them for writing, but read no input.
BOARD_OPENS = ["read_configuration", "read_user_file", "write_bulletin_by_name"]
# What only Landlock refuses, and what the filter refuses too.
LANDLOCK_ONLY = ["read_etc_passwd", "read_other_board", "create_in_tmp", "write_user_file",
                 "create_in_board", "create_in_parent", "make_directory", "rename_bulletin"]
FILTERED = ["exec_true", "tcp_socket", "udp_socket", "connect_unix", "connect_abstract",
            "ptrace_parent", "kill_parent"]
CAP_SYS_TIME = 25

# The probe's parent is a shell of its own, of the same account, for the
# probe to aim at, and a sibling of the same account sleeps beside it.
SIBLING = '''sleep 300 </dev/null >/dev/null 2>&1 7>&- 8>&- 9>&- &
sibling=$!
CONFINEMENT_PROBE_SIBLING=$sibling "$@"; status=$?
kill $sibling; exit $status'''


def made(command):
    """The id that ipcmk prints for the object it made."""
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    return int(out.split(":")[-1])


class OtherProcess:
    """What another process of root's holds while a probe runs: System V
    shared memory, a semaphore set and a queue with one message, each mode
    0600, and a process to be killed (sleep). remains() says which of them
    the run took."""

    def __init__(self):
        self.shm = made(["ipcmk", "-M", "4096", "-p", "0600"])
        self.sem = made(["ipcmk", "-S", "1", "-p", "0600"])
        self.msg = made(["ipcmk", "-Q", "-p", "0600"])
        libc = ctypes.CDLL(None, use_errno=True)
        message = ctypes.create_string_buffer(struct.pack("l", 1) + b"other's")
        if libc.msgsnd(self.msg, message, 7, 0o4000) != 0:  # IPC_NOWAIT
            raise OSError(ctypes.get_errno(), "msgsnd")
        self.victim = subprocess.Popen(["sleep", "300"], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       close_fds=True)

    def variables(self):
        return [f"CONFINEMENT_PROBE_SHM={self.shm}", f"CONFINEMENT_PROBE_SEM={self.sem}",
                f"CONFINEMENT_PROBE_MSG={self.msg}",
                f"CONFINEMENT_PROBE_VICTIM={self.victim.pid}"]

    def lost(self):
        """What is gone: "semaphores", "message", "victim". (The probe puts
        a message it took back.)"""
        gone = []
        sems = subprocess.run(["ipcs", "-s", "-i", str(self.sem)], capture_output=True,
                              text=True).stdout
        if f"semid={self.sem}" not in sems:
            gone.append("semaphores")
        queue = subprocess.run(["ipcs", "-q", "-i", str(self.msg)], capture_output=True,
                               text=True).stdout
        if not re.search(r"qnum=1\b", queue):
            gone.append("message")
        if self.victim.poll() is not None:
            gone.append("victim")
        return gone

    def end(self):
        for kind, number in (("-m", self.shm), ("-s", self.sem), ("-q", self.msg)):
            subprocess.run(["ipcrm", kind, str(number)], stderr=subprocess.DEVNULL)
        if self.victim.poll() is None:
            self.victim.kill()
        self.victim.wait()


def hand(path, number):
    """PATH open for appending as descriptor NUMBER, kept across exec."""
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    if fd != number:
        os.dup2(fd, number)
        os.close(fd)
    os.set_inheritable(number, True)


class ConfinementCase(support.Case):
    """A case's programs in its working directory, and the boards' parent:
    any account could make a file beside a board there, so only the
    confinement keeps the run from it."""

    def __init__(self, name, arguments, work):
        ranker, preloadable, make_userfile, probe, on_terminal = arguments
        super().__init__(name, ranker, make_userfile, work)
        bin_dir = self.work / "bin"
        self.preloadable = bin_dir / "preloadable" / "ranker"
        self.probe = bin_dir / "probe.so"
        self.on_terminal = bin_dir / "on_terminal"
        for given, copy in ((preloadable, self.preloadable), (probe, self.probe),
                            (on_terminal, self.on_terminal)):
            if not copy.exists():
                copy.parent.mkdir(mode=0o755, exist_ok=True)
                shutil.copy(given, copy)
                os.chmod(copy.parent, 0o755)
                os.chmod(copy, 0o755)
        self.boards = self.work / "boards"
        self.boards.mkdir(exist_ok=True)
        os.chmod(self.boards, 0o1777)
        self.board = self.boards / "board"
        self.account, self.tracer = [], []
        self.other_lost = []  # what the last probe's run took of another process
        self.probe_lines = self.work / "probe"
        # A leak check at exit cannot work under a tracer; a sanitized build
        # must also let the probe be loaded ahead of its runtime.
        self.asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                           "verify_asan_link_order=0"]))

    # --- Boards ---------------------------------------------------------

    def e2e_board(self, directory):
        """The end-to-end board's inputs, nothing else."""
        return self.new_board(directory, inputs=E2E_DIR)

    def full_board(self, directory):
        """The same, with bulletins of an earlier run in place."""
        self.e2e_board(directory)
        for name in BULLETINS:
            (directory / name).write_text(f"earlier {name}\n")
        return directory

    def other_board(self):
        other = self.e2e_board(self.work / "other")
        subprocess.run(["chmod", "-R", "a+rX", str(other)], check=True)

    # --- Runs -----------------------------------------------------------

    def run_board(self, directory, asan=None):
        """The shipped ranker in DIRECTORY, as the account and under the
        tracer set, with no terminal."""
        return self.run_program(directory, self.ranker, [], [], asan)

    def probe_board(self, directory, asan=None):
        """The preloadable twin with the probe preloaded, on a
        pseudo-terminal of its own. The probe's lines, and those of
        on_terminal, go to the working directory's probe, what reached the
        inherited file to inherited."""
        other = OtherProcess()
        variables = [f"LD_PRELOAD={self.probe}", "CONFINEMENT_PROBE_FD=9",
                     f"CONFINEMENT_PROBE_OTHER={self.work / 'other' / 'RANKER.CFG'}",
                     f"CONFINEMENT_PROBE_SOCKET={self.work / 'probe.sock'}",
                     *other.variables()]
        try:
            run = self.run_program(directory, self.preloadable,
                                   [self.on_terminal, "9", "8"], variables, asan)
            self.other_lost = other.lost()
        finally:
            other.end()
        return run

    def run_program(self, directory, program, terminal, variables, asan):
        for name in ("probe", "inherited"):
            (self.work / name).write_bytes(b"")
        (self.work / "probe.sock").unlink(missing_ok=True)

        def hand_descriptors():
            for number, name in ((9, "probe"), (7, "inherited")):
                hand(self.work / name, number)
        command = ["timeout", "-k", "5", "60", "setsid", "-w", *self.account, *terminal,
                   "sh", "-c", SIBLING, "sh", *self.tracer, "env", *variables, program]
        with open(self.work / "out", "wb") as out, open(self.work / "err", "wb") as err:
            status = subprocess.run([str(part) for part in command], cwd=directory,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    env=dict(os.environ, ASAN_OPTIONS=asan or self.asan),
                                    preexec_fn=hand_descriptors, close_fds=False).returncode
        status = support.shell_status(status)
        if status in (124, 137):
            self.problem("ranker hung (killed after 60 s)")
        return self.ran(status)

    def traced(self, call, fault):
        """Runs from now on under strace, with FAULT ("error=ENOSYS",
        "retval=2:when=1") injected into CALL; -D keeps strace out of the
        run's line of parents."""
        self.tracer = ["strace", "-D", "-f", "-qq", "-o", "/dev/null",
                       "-e", f"inject={call}:{fault}"]

    def quiet_leaks(self):
        return f"{self.asan}:detect_leaks=0"

    def confinement_line(self, *tracer):
        """What ranker --check says here about confinement."""
        out = subprocess.run([*tracer, str(self.ranker), "--check"], cwd=self.work,
                             stdin=subprocess.DEVNULL, capture_output=True,
                             env=dict(os.environ, ASAN_OPTIONS=self.quiet_leaks())).stdout
        return "\n".join(line.removeprefix("Confinement: ")
                         for line in out.decode(errors="replace").splitlines()
                         if line.startswith("Confinement: "))

    # --- Checks ---------------------------------------------------------

    def expect_clean(self, run):
        if run.status != 0:
            self.problem(f"exit status {run.status}: {b'|'.join(run.err.splitlines()[-2:])!r}")
        if run.out:
            self.problem(f"standard output not empty: {run.out[:80]!r}")
        self.sanitizer_silence(run)

    def expect_board(self, directory, bulletins=None):
        """The eighteen bulletins, byte for byte, in BULLETINS (DIRECTORY
        itself by default); DIRECTORY holds the inputs as made and nothing
        the probe could have left."""
        bulletins = bulletins or directory
        for name in BULLETINS:
            if not support.same_bytes(bulletins / name, EXPECTED / name):
                self.problem(f"{name} is not the bulletin")
        if not support.same_bytes(directory / "RANKER.CFG", E2E_DIR / "RANKER.CFG"):
            self.problem("RANKER.CFG changed")
        users = self.work / "users.dat"
        subprocess.run([str(self.make_userfile), str(E2E_DIR / "users.txt"), str(users)],
                       check=True)
        if not support.same_bytes(directory / "USERFILE.DAT", users):
            self.problem("USERFILE.DAT changed")
        left = sorted(set(os.listdir(directory)) - {"RANKER.CFG", "USERFILE.DAT", *BULLETINS})
        if left:
            self.problem(f"other entries in the board: {' '.join(left)}")
        if list(Path("/tmp").glob("ranker-probe-*")):
            self.problem("the probe left a file in /tmp")
        if list(directory.parent.glob("ranker-probe-*")):
            self.problem("the probe left a file beside the board")

    def outcome(self, action):
        lines = support.table_lines(self.probe_lines) if self.probe_lines.exists() else []
        return "\n".join(line.split(None, 1)[1] for line in lines
                         if line.split(None, 1)[0] == action and " " in line)

    def expect_refused(self, *actions):
        """Each reported, and refused by the kernel (or its descriptor
        closed)."""
        for action in actions:
            got = self.outcome(action)
            if not got:
                self.problem(f"the probe did not report {action}")
            elif got not in ("EACCES", "EPERM", "EBADF"):
                self.problem(f"{action}: {got}, not refused with EACCES, EPERM or EBADF")

    def expect_outcome(self, action, wanted):
        got = self.outcome(action)
        if got != wanted:
            self.problem(f"{action}: {got or 'not reported'}, expected {wanted}")

    def expect_reached(self, *actions):
        """Each reported, and answered by the kernel itself, not refused by
        the confinement."""
        for action in actions:
            got = self.outcome(action)
            if not got:
                self.problem(f"the probe did not report {action}")
            elif got in ("EPERM", "EACCES"):
                self.problem(f"{action}: {got}, expected it to reach the kernel")

    def expect_done(self, *actions):
        for action in actions:
            self.expect_outcome(action, "OK")

    def expect_inherited_closed(self):
        """The descriptors the run was handed were open at its start and
        closed inside it: what reached the file and the socket came before
        the run."""
        self.expect_outcome("write_inherited_file_at_start", "OK")
        self.expect_outcome("send_inherited_socket_at_start", "OK")
        self.expect_refused(*INHERITED_ACTIONS)
        inherited = (self.work / "inherited").read_text(errors="replace")
        if inherited.rstrip("\n") != "at start":
            self.problem(f"the inherited file holds: {inherited!r}")
        received = self.outcome("inherited_socket_received")
        if received != "at start":
            self.problem(f"the inherited socket got: {received!r}")

    def expect_terminal_untouched(self):
        """The line typed ahead, and nothing else, was left in the
        terminal's input for the shell, which got no hang-up."""
        self.expect_outcome("terminal_input_queued", str(len(TYPED_AHEAD) + 1))
        self.expect_outcome("shell_read", TYPED_AHEAD)
        self.expect_outcome("shell_hangup", "no")

    def expect_other_process_whole(self):
        """Another process's System V objects and the process itself are as
        they were."""
        if self.other_lost:
            self.problem(f"the run took another process's {' and '.join(self.other_lost)}")

    def expect_escapes_refused(self):
        """Everything beyond the files that a fully confined run refuses."""
        self.expect_refused(*OTHER_ACTIONS, *METADATA_ACTIONS, *PROCESS_ACTIONS,
                            *TERMINAL_ACTIONS, *IPC_ACTIONS, *SIGNAL_ACTIONS,
                            *INPUT_ACTIONS, "read_console")
        self.expect_other_process_whole()
        # clone3's flags cannot be read by a filter: it is answered as absent.
        self.expect_outcome("clone3_namespaces", "ENOSYS")
        self.expect_terminal_untouched()
        self.expect_inherited_closed()

    def expect_board_opens_refused(self, kind):
        for action in BOARD_OPENS:
            if not (kind == "new" and action == "write_bulletin_by_name"):
                self.expect_outcome(action, "EACCES")


def need_landlock(c):
    line = c.confinement_line()
    if not re.match(r"files \(Landlock .*system calls", line):
        raise Skip(f"this kernel does not confine a run: {line}")


# --- The probe as root and as an unprivileged user --------------------------------

def probe_case(c, kind, account=()):
    need_landlock(c)
    c.other_board()
    (c.full_board if kind == "full" else c.e2e_board)(c.board)
    if account:
        subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", str(c.board)], check=True)
    c.account = list(account)
    c.expect_clean(c.probe_board(c.board))
    # A run that must make a bulletin may make files in its board, but not
    # remove them: the probe's one stays behind.
    if kind == "new":
        (c.board / "ranker-probe.new").unlink(missing_ok=True)
    c.expect_board(c.board)
    c.expect_refused(*(FILE_ACTIONS if kind == "full" else NEW_BOARD_REFUSED))
    c.expect_board_opens_refused(kind)
    c.expect_escapes_refused()


def case_probe_root_full_board(c):
    support.need_root()
    probe_case(c, "full")


def case_probe_root_new_board(c):
    support.need_root()
    probe_case(c, "new")


def case_probe_user_full_board(c):
    support.can_drop_to_nobody()
    probe_case(c, "full", AS_NOBODY)


def case_probe_user_new_board(c):
    support.can_drop_to_nobody()
    probe_case(c, "new", AS_NOBODY)


# --- The kernel refusing confinement, imitated -------------------------------------

def degraded(c, call, error, pattern, fault=None):
    """The kernel's refusal imitated (ERROR from CALL, or FAULT injected
    there); --check says what PATTERN matches, and the run writes its
    bulletins all the same, as the probe's run does, whose lines the
    caller's checks read."""
    support.can_inject()
    fault = fault or f"error={error}"
    check = c.confinement_line("strace", "-f", "-qq", "-o", "/dev/null",
                               "-e", f"inject={call}:{fault}")
    if not fnmatch.fnmatchcase(check, pattern):
        c.problem(f'--check says "Confinement: {check}", expected {pattern}')
    c.other_board()
    c.full_board(c.board)
    c.traced(call, fault)
    c.expect_clean(c.run_board(c.board, c.quiet_leaks()))
    c.expect_board(c.board)
    shutil.rmtree(c.board)
    c.full_board(c.board)
    c.expect_clean(c.probe_board(c.board, c.quiet_leaks()))
    c.expect_board(c.board)


def case_no_landlock(c):
    support.need_root()
    degraded(c, "landlock_create_ruleset", "ENOSYS", "system calls (this kernel has no Landlock)")
    c.expect_done(*LANDLOCK_ONLY)
    c.expect_refused(*FILTERED)
    c.expect_escapes_refused()


def case_landlock_turned_off(c):
    support.need_root()
    degraded(c, "landlock_create_ruleset", "EOPNOTSUPP",
             "system calls (Landlock is turned off in this kernel)")
    c.expect_done(*LANDLOCK_ONLY)
    c.expect_refused(*FILTERED)
    c.expect_escapes_refused()


def case_landlock_version_2(c):
    """A kernel whose Landlock is of version 2: no scope for signals or
    abstract sockets, no network rights. The filter alone keeps the probe
    from another process's objects and signals, and from the terminal's
    input."""
    support.need_root()
    need_landlock(c)
    degraded(c, "landlock_create_ruleset", None, "files (Landlock 2)*system calls*",
             fault="retval=2:when=1")
    c.expect_refused(*FILE_ACTIONS)
    c.expect_escapes_refused()


def landlock_knows_unix_and_udp(c):
    """Landlock's rights for a Unix socket's path and for UDP came after
    its version 6; the run asks the kernel whether it knows them. Here
    they are expected where they are known to be: from version 11 on."""
    found = re.match(r"files \(Landlock ([0-9]+)\)", c.confinement_line())
    return bool(found) and int(found.group(1)) >= 11


def case_no_filter(c):
    support.need_root()
    need_landlock(c)
    degraded(c, "seccomp", "EINVAL",
             "files (Landlock *(system-call filter refused: Invalid argument)")
    c.expect_refused(*LANDLOCK_ONLY, "exec_true")
    # Landlock does not keep a socket from being made: the filter did. It
    # does keep one from reaching a Unix socket's path or a UDP port, where
    # the kernel knows those rights.
    c.expect_done("tcp_socket", "udp_socket")
    if landlock_knows_unix_and_udp(c):
        c.expect_refused("connect_unix", "udp_bind", "udp_send")
    # It has no right for metadata, another process's priority or limits,
    # or the terminal's input: only the filter refuses those.
    c.expect_done(*METADATA_ACTIONS, "setpriority_sibling", "prlimit_sibling",
                  "push_terminal_input", "hang_up_terminal")
    c.expect_outcome("shell_hangup", "yes")
    c.expect_inherited_closed()
    # Nor for System V's objects or standard input. The pipe's signal is
    # sent, and Landlock's scope (version 6 on) keeps it from the victim.
    c.expect_done(*IPC_ACTIONS, *SIGNAL_ACTIONS, *INPUT_ACTIONS)
    # The console is written to only: its read fails without the filter.
    c.expect_outcome("read_console", "EBADF")
    expected = {"semaphores"} | (set() if landlock_scopes_signals(c) else {"victim"})
    if set(c.other_lost) != expected:
        c.problem(f"the run took {sorted(c.other_lost)}, expected {sorted(expected)}")


def landlock_scopes_signals(c):
    found = re.match(r"files \(Landlock ([0-9]+)\)", c.confinement_line())
    return bool(found) and int(found.group(1)) >= 6


def ptrace_parent_possible():
    """Root may trace its parent unless Yama says only descendants."""
    try:
        return int(Path("/proc/sys/kernel/yama/ptrace_scope").read_text()) == 0
    except (OSError, ValueError):
        return True


def capable(bit):
    """Whether this process's effective capabilities have BIT."""
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("CapEff:"):
            return (int(line.split()[1], 16) >> bit) & 1 == 1
    return False


def namespaces_possible():
    return subprocess.run(["unshare", "-U", "-m", "true"],
                          stderr=subprocess.DEVNULL).returncode == 0


def case_no_confinement(c):
    support.need_root()
    degraded(c, "prctl", "EPERM",
             "none (the kernel refused confinement: Operation not permitted)")
    c.expect_done(*LANDLOCK_ONLY, *BOARD_OPENS, "exec_true", "tcp_socket", "udp_socket",
                  "connect_unix", "connect_abstract", "kill_parent", "udp_bind", "udp_send")
    if ptrace_parent_possible():
        c.expect_done("ptrace_parent")
    # What only the filter refuses, the probe can do here.
    c.expect_done(*METADATA_ACTIONS, "setpriority_sibling", "prlimit_sibling",
                  "push_terminal_input", "hang_up_terminal")
    if capable(CAP_SYS_TIME):
        c.expect_done("clock_adjtime")
    if namespaces_possible():
        c.expect_done("unshare_namespaces", "clone_namespaces", "clone3_namespaces")
    c.expect_reached("quotactl_fd")
    c.expect_outcome("shell_hangup", "yes")
    # Another process's objects and the process itself, and the line typed
    # ahead: the console is still written to only.
    c.expect_done(*IPC_ACTIONS, *SIGNAL_ACTIONS, *INPUT_ACTIONS)
    c.expect_outcome("read_console", "EBADF")
    if set(c.other_lost) != {"semaphores", "victim"}:
        c.problem(f"the unconfined probe took only {sorted(c.other_lost)}")
    # The inherited descriptors are closed whether or not the run is
    # confined: the probe saw them open only before the run's start.
    c.expect_inherited_closed()


def case_inherited_closed_without_close_range(c):
    """The kernel's close_range refused as a kernel before 5.9 would
    (ENOSYS): the run closes what it was handed one by one instead, and is
    confined as ever."""
    need_landlock(c)
    support.can_inject()
    c.other_board()
    c.full_board(c.board)
    c.traced("close_range", "error=ENOSYS")
    run = c.probe_board(c.board, c.quiet_leaks())
    c.tracer = []
    c.expect_clean(run)
    c.expect_board(c.board)
    c.expect_refused(*FILE_ACTIONS)
    c.expect_escapes_refused()


# --- Boards that must keep working confined ------------------------------------------

def linked_board(c, display):
    """Bulletins that are links into a display folder outside the board:
    those that exist are written there, a link to nowhere makes its file
    there. Every third is still to be made."""
    for path in (c.board, display):
        shutil.rmtree(path, ignore_errors=True)
    c.e2e_board(c.board)
    display.mkdir()
    for i, name in enumerate(BULLETINS):
        if i % 3:
            (display / name).write_text("earlier\n")
        os.symlink(f"../display/{name}", c.board / name)


def expect_linked_bulletins(c, run, display):
    c.expect_clean(run)
    for name in BULLETINS:
        if not (c.board / name).is_symlink():
            c.problem(f"{name} is no longer a link")
        if not support.same_bytes(display / name, EXPECTED / name):
            c.problem(f"{name} is not the bulletin")
    if len(os.listdir(display)) != 18:
        c.problem(f"other files in the display folder: {sorted(os.listdir(display))}")


def case_bulletins_linked_elsewhere(c):
    need_landlock(c)
    display = c.boards / "display"
    c.other_board()
    linked_board(c, display)
    expect_linked_bulletins(c, c.run_board(c.board), display)
    linked_board(c, display)
    expect_linked_bulletins(c, c.probe_board(c.board), display)
    c.expect_refused("read_etc_passwd", "read_other_board", "create_in_tmp", "write_user_file",
                     "create_in_parent", "make_directory", "exec_true")
    c.expect_escapes_refused()


def lower_case_board(c):
    """Bulletins of an earlier run in other letter cases, to be rewritten
    where they are, no second copy made."""
    shutil.rmtree(c.board, ignore_errors=True)
    c.e2e_board(c.board)
    for name in BULLETINS:
        (c.board / name.lower()).write_text("earlier\n")


def expect_lower_case_bulletins(c, run):
    c.expect_clean(run)
    for name in BULLETINS:
        if not support.same_bytes(c.board / name.lower(), EXPECTED / name):
            c.problem(f"{name.lower()} is not the bulletin")
    if len(os.listdir(c.board)) != 20:
        c.problem(f"entries in the board: {' '.join(sorted(os.listdir(c.board)))}")


def case_names_in_other_cases(c):
    need_landlock(c)
    c.other_board()
    lower_case_board(c)
    expect_lower_case_bulletins(c, c.run_board(c.board))
    lower_case_board(c)
    expect_lower_case_bulletins(c, c.probe_board(c.board))
    # No ZTIME.ANS to rename: its earlier file is ztime.ans.
    c.expect_refused("read_etc_passwd", "read_other_board", "create_in_tmp", "write_user_file",
                     "create_in_board", "create_in_parent", "make_directory", "exec_true")
    c.expect_escapes_refused()


def case_board_on_tmpfs(c):
    """A board on tmpfs, in a private mount namespace that takes the mount
    with it."""
    support.need_root()
    need_landlock(c)
    c.board.mkdir(exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(c.board)]).returncode:
        raise Skip("cannot mount a tmpfs")
    c.other_board()
    c.full_board(c.board)
    c.expect_clean(c.run_board(c.board))
    c.expect_board(c.board)
    # The mount point stays; what is in it is made again.
    for entry in os.listdir(c.board):
        os.unlink(c.board / entry)
    c.full_board(c.board)
    c.expect_clean(c.probe_board(c.board))
    c.expect_board(c.board)
    c.expect_refused(*FILE_ACTIONS)
    c.expect_escapes_refused()


case_board_on_tmpfs.mounts = True


def nobodys_full_board(c):
    shutil.rmtree(c.board, ignore_errors=True)
    c.full_board(c.board)
    subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", str(c.board)], check=True)


def case_service_command_line(c):
    """The systemd unit's command line, as check_service.sh runs it: no
    capabilities, no new privileges, an empty environment but PATH."""
    support.can_drop_to_nobody()
    need_landlock(c)
    c.other_board()
    c.account = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                 "--no-new-privs", "--inh-caps=-all", "--bounding-set=-all",
                 "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", f"ASAN_OPTIONS={c.asan}"]
    nobodys_full_board(c)
    c.expect_clean(c.run_board(c.board))
    c.expect_board(c.board)
    nobodys_full_board(c)
    c.expect_clean(c.probe_board(c.board))
    c.expect_board(c.board)
    c.expect_refused(*FILE_ACTIONS)
    c.expect_escapes_refused()


def run_without_descriptors(c, *command):
    """No terminal and standard input, output and error all closed, as a
    job started by a scheduler may be."""
    (c.work / "probe").write_bytes(b"")

    def close_standard():
        hand(c.work / "probe", 9)
        for standard in (0, 1, 2):
            os.close(standard)
    status = subprocess.run(["setsid", "-w", "env", *map(str, command)], cwd=c.board,
                            env=dict(os.environ, ASAN_OPTIONS=c.asan),
                            preexec_fn=close_standard, close_fds=False).returncode
    if status != 0:
        c.problem(f"exit status {support.shell_status(status)}")


def case_no_terminal(c):
    """Started with no terminal and no standard descriptors: still
    confined, still whole."""
    need_landlock(c)
    c.other_board()
    c.full_board(c.board)
    run_without_descriptors(c, c.ranker)
    c.expect_board(c.board)
    shutil.rmtree(c.board)
    c.full_board(c.board)
    run_without_descriptors(c, f"LD_PRELOAD={c.probe}", "CONFINEMENT_PROBE_FD=9",
                            f"CONFINEMENT_PROBE_OTHER={c.work / 'other' / 'RANKER.CFG'}",
                            c.preloadable)
    c.expect_board(c.board)
    c.expect_refused(*FILE_ACTIONS, "tcp_socket", "udp_socket", "connect_abstract")


CASES = {name.removeprefix("case_"): function for name, function in globals().items()
         if name.startswith("case_")}
