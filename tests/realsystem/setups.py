"""The setups sysops really run: a run by hand as root in a board a service
account keeps, and the next run as that account; root without
capabilities, as the shipped unit runs without User=; a bulletin linked
into a display folder that refuses the write; the signals a service
manager and a shell send; a report read by a reader that goes away; -q,
-C and the journal's priorities.

Each case is a function of the case and the runner's arguments (RANKER
MAKE_USERFILE); every run is without a terminal, so the console text goes
to standard error."""

import grp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import faults
import support
from support import AS_NOBODY, BULLETINS, NOBODY, Skip, say

# Root with every capability given up, as a unit with no User= and an
# empty CapabilityBoundingSet= runs.
NO_CAPABILITIES = ["setpriv", "--inh-caps=-all", "--bounding-set=-all"]


def account(uid, gid):
    """"user:group" as the program names them."""
    try:
        user = pwd.getpwuid(uid).pw_name
    except KeyError:
        user = str(uid)
    try:
        group = grp.getgrgid(gid).gr_name
    except KeyError:
        group = str(gid)
    return f"{user}:{group}"


def nobodys_board(c, name):
    """A board the unprivileged user owns, as a service account keeps one."""
    board = c.new_board(c.work / name)
    subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", str(board)], check=True)
    os.chmod(board, 0o755)
    return board


def owners(board):
    return {name: (os.lstat(board / name).st_uid, os.lstat(board / name).st_gid)
            for name in BULLETINS if (board / name).exists()}


def expect_line(c, run, line):
    if line.encode() not in run.err.splitlines():
        c.problem(f"no line {line!r} on standard error: {run.err[-300:]!r}")


def case_root_run_gives_bulletins_to_the_board_owner(c, _):
    """A run by hand as root in a board the service account owns: every
    bulletin it makes belongs to the board's owner and group, and the next
    run as that account replaces them all."""
    support.can_drop_to_nobody()
    board = nobodys_board(c, "kept-by-nobody")
    run = c.run_in(board)
    c.expect_clean_run(run)
    for name, owner in owners(board).items():
        if owner != (NOBODY, NOBODY):
            c.problem(f"{name}, made as root, belongs to {owner}")
    if len(owners(board)) != len(BULLETINS):
        c.problem("not every bulletin was made")
    before = support.snapshot(board)
    run = c.run_in(board, AS_NOBODY)
    c.expect_clean_run(run)
    c.expect_files(board, before, len(BULLETINS))


def case_root_run_rewrites_in_place_keeping_the_owner(c, _):
    """A bulletin a run as root rewrites in place keeps its owner: only
    what the run makes is given to the board's owner."""
    support.can_drop_to_nobody()
    board = nobodys_board(c, "rewritten")
    (board / "ZTIME.ANS").write_bytes(b"old")
    os.chown(board / "ZTIME.ANS", 4321, 4322)
    run = c.run_in(board)
    c.expect_clean_run(run)
    got = owners(board)
    if got.get("ZTIME.ANS") != (4321, 4322):
        c.problem(f"ZTIME.ANS, rewritten, now belongs to {got.get('ZTIME.ANS')}")
    if got.get("ZTIME.TXT") != (NOBODY, NOBODY):
        c.problem(f"ZTIME.TXT, made, belongs to {got.get('ZTIME.TXT')}")
    if not support.same_bytes(board / "ZTIME.ANS", c.reference / "ZTIME.ANS"):
        c.problem("ZTIME.ANS is not the new bulletin")


def case_refusal_names_the_owner_and_the_mend(c, _):
    """A bulletin root left behind refuses the service account's run: the
    line names its owner and the chown that mends it, in the run and in
    --check."""
    support.can_drop_to_nobody()
    board = nobodys_board(c, "root-left-one")
    (board / "ZTIME.ANS").write_bytes(b"root's")
    os.chown(board / "ZTIME.ANS", 0, 0)
    os.chmod(board / "ZTIME.ANS", 0o644)
    line = ("ranker: ZTIME.ANS: Permission denied (it belongs to root; chown "
            f"{account(NOBODY, NOBODY)} ZTIME.ANS)")
    before = support.snapshot(board)
    for arguments in ((), ("--check",)):
        run = c.run_in(board, AS_NOBODY, arguments=arguments)
        c.expect_status(run, 5)
        expect_line(c, run, line)
    c.expect_files(board, before, 0)


def case_root_without_capabilities_names_user_setting(c, _):
    """The unit's command line as root with every capability given up: a
    user file root may not open says that the run is root without
    CAP_DAC_OVERRIDE and to set User=; where the files may be written, the
    run says before it makes a bulletin that it will belong to root."""
    support.can_drop_to_nobody()
    if subprocess.run(NO_CAPABILITIES + ["true"], stderr=subprocess.DEVNULL).returncode:
        raise Skip("setpriv cannot give up the capabilities here")
    board = nobodys_board(c, "unit-without-user")
    before = support.snapshot(board)
    run = c.run_in(board, NO_CAPABILITIES)
    c.expect_stopped(run, 5, "0002:0010", "USERFILE.DAT")
    hint = ("(this run is root without CAP_DAC_OVERRIDE, as a service unit "
            "with no User= is: set User= to the board's owner, "
            f"{account(NOBODY, NOBODY).split(':')[0]})")
    if hint.encode() not in run.err:
        c.problem(f"no User= hint: {run.err[-300:]!r}")
    c.expect_files(board, before, 0)

    os.chmod(board, 0o777)
    os.chmod(board / "USERFILE.DAT", 0o666)
    run = c.run_in(board, NO_CAPABILITIES)
    c.expect_clean_run(run)
    err = run.err.decode(errors="replace")
    warning = err.find("ranker: warning: this run as root may not give a file away")
    if warning < 0 or "ZTIME.ANS and every other bulletin" not in err:
        c.problem(f"no warning that the bulletins will belong to root: {err[-400:]!r}")
    elif err.count("ranker: warning: this run as root") != 1:
        c.problem("the warning is not said once")
    elif warning > err.find("Writing Top Uploaders(#)"):
        c.problem("the warning comes after the first bulletin was made")


# --- A bulletin linked into a display folder --------------------------------------

def linked_board(c, name, target):
    """Nobody's board whose ZTIME.ANS is root's link to TARGET: a link the
    rule trusts (nobody's own would not be: its number is the overflow id,
    nobody's in every user namespace)."""
    board = nobodys_board(c, name)
    os.symlink(target, board / "ZTIME.ANS")
    return board


def expect_link_named(c, board, target, code, reason, prefix=AS_NOBODY, env=None):
    """The run and --check stop at ZTIME.ANS with CODE, the line naming
    the link and its target; nothing changes."""
    line = f"ranker: ZTIME.ANS -> {target}: {reason}"
    before = support.snapshot(board)
    for arguments in ((), ("--check",)):
        run = c.run_in(board, prefix, arguments=arguments, env=env)
        say(f"  {' '.join(arguments) or 'run'}: {run.err.splitlines()[-1:]!r}")
        c.expect_status(run, code)
        expect_line(c, run, line)
    c.expect_files(board, before, 0)


def case_linked_bulletin_refused_names_its_target(c, _):
    """ZTIME.ANS linked into root's folder (5), into a missing folder (2)
    and through a file (3): the line names the link and where it leads."""
    support.can_drop_to_nobody()
    roots = c.work / "roots-display"
    roots.mkdir(mode=0o755)
    rows = (("roots-folder", f"{roots}/ZTIME.ANS", 5, "Permission denied"),
            ("missing-folder", f"{c.work}/no-such-folder/ZTIME.ANS", 2,
             "No such file or directory"),
            ("through-a-file", f"{c.work}/roots-file/ZTIME.ANS", 3, "Not a directory"))
    (c.work / "roots-file").write_bytes(b"a file")
    for name, target, code, reason in rows:
        say(f"  {name}")
        expect_link_named(c, linked_board(c, name, target), target, code, reason)


def case_linked_bulletin_read_only_under_a_unit(c, _):
    """ZTIME.ANS linked into a folder mounted read-only, as the shipped
    unit's sandbox makes every folder but the board's: 150, the line names
    the link, its target and, under a service manager, the drop-in's
    ReadWritePaths=; without one, no such advice."""
    display = c.work / "display"
    display.mkdir(mode=0o777)
    subprocess.run(["mount", "--bind", str(display), str(display)], check=True)
    subprocess.run(["mount", "-o", "remount,bind,ro", str(display)], check=True)
    target = f"{display}/ZTIME.ANS"
    board = linked_board(c, "under-a-unit", target)
    unit = dict(os.environ, INVOCATION_ID="0123456789abcdef0123456789abcdef")
    expect_link_named(c, board, target, 150,
                      "Read-only file system (the service may write only the "
                      "board's directory: add ReadWritePaths="
                      f"{display} to it in a drop-in, systemctl edit on its unit)",
                      prefix=(), env=unit)
    plain = {k: v for k, v in os.environ.items() if k != "INVOCATION_ID"}
    expect_link_named(c, board, target, 150, "Read-only file system", prefix=(), env=plain)


case_linked_bulletin_read_only_under_a_unit.mounts = True


# --- The signals a service manager and a shell send -------------------------------

def case_termination_ends_the_run_by_the_signal(c, _):
    """A run waiting for the board's lock, sent SIGTERM (systemctl stop,
    kill) or SIGHUP: it ends at the break's safe point, without "^C", by
    the signal itself, so a service manager sees the stop it asked for;
    SIGINT (Ctrl-C) keeps "^C" and 255. No bulletin is touched."""
    rows = ((signal.SIGTERM, -signal.SIGTERM, False),
            (signal.SIGHUP, -signal.SIGHUP, False),
            (signal.SIGINT, 255, True))
    for number, wanted, shows_break in rows:
        say(f"  {signal.Signals(number).name}")
        board = c.new_board(c.work / f"signal-{number}")
        lock = faults.lock_board(board)
        before = support.snapshot(board)
        run = faults.start(c, board, [c.ranker])
        if not faults.waits_for_lock(run.pid):
            c.problem("the run did not wait for the board's lock")
        os.kill(run.pid, number)
        try:
            status = run.wait(timeout=10)
        except subprocess.TimeoutExpired:
            run.kill()
            status = run.wait()
            c.problem("the run went on after the signal")
        os.close(lock)
        err = (c.work / "err").read_bytes()
        if status != wanted:
            c.problem(f"status {status} (negative: the signal), wanted {wanted}")
        if (b"^C" in err) != shows_break:
            c.problem(f"^C {'missing' if shows_break else 'shown'}: {err[-120:]!r}")
        if (c.work / "out").read_bytes():
            c.problem("a report on standard output")
        c.expect_files(board, before, 0)


# --- -q, -C and the journal ---------------------------------------------------

def case_quiet_run_says_only_warnings_and_errors(c, _):
    """ranker -q: no banner and no progress; the bulletins are the
    reference's, a warning and a stop's diagnostic still come on standard
    error, the report on standard output, and the status is the same."""
    board = c.new_board(c.work / "quiet")
    run = c.run_in(board, arguments=["-q"])
    c.expect_clean_run(run)
    if run.err:
        c.problem(f"a quiet run wrote {run.err[:120]!r}")
    for name in BULLETINS:
        if not support.same_bytes(board / name, c.reference / name):
            c.problem(f"{name} is not the reference's")
    (board / "USERFILE.DAT").write_bytes(b"")
    run = c.run_in(board, arguments=["--quiet"])
    c.expect_status(run, 0)
    if run.err != b"ranker: warning: USERFILE.DAT holds no users, so the bulletins list nobody\n":
        c.problem(f"the warning alone expected: {run.err!r}")
    (board / "RANKER.CFG").unlink()
    run = c.run_in(board, arguments=["-q"])
    c.expect_stopped(run, 2, "0001:0010", "RANKER.CFG")
    if run.err != f"ranker: RANKER.CFG: No such file or directory in {board}\n".encode():
        c.problem(f"the diagnostic alone expected: {run.err!r}")


def case_directory_option_runs_in_the_board(c, _):
    """ranker -C DIR (and --directory=DIR) from another directory: the run
    of DIR, byte for byte, its messages naming the board; a DIR that is
    not there stops before anything is read, naming it."""
    board = c.new_board(c.work / "elsewhere" / "board")
    before = support.snapshot(board)
    run = c.run_in(c.work, arguments=["-C", str(board)])
    c.expect_clean_run(run)
    if run.err != c.reference_console:
        c.problem("the console differs from a run in the board")
    c.expect_files(board, before, len(BULLETINS))
    (board / "USERFILE.DAT").unlink()
    run = c.run_in("/", arguments=[f"--directory={board}"])
    c.expect_stopped(run, 2, "0002:0010", "USERFILE.DAT")
    if f"ranker: USERFILE.DAT: No such file or directory in {board}\n".encode() not in run.err:
        c.problem(f"the line does not name the board: {run.err[-200:]!r}")
    missing = c.work / "no-such-board"
    run = c.run_in(c.work, arguments=["-C", str(missing)])
    c.expect_status(run, 2)
    if run.err != f"ranker: {missing}: No such file or directory\n".encode() or run.out:
        c.problem(f"the missing directory: {run.out!r} {run.err!r}")


def case_journal_priorities(c, _):
    """Standard error the journal (JOURNAL_STREAM names its device and
    inode): a warning carries <4>, a stop's diagnostic <3>, the console's
    text nothing; with JOURNAL_STREAM naming another file, no prefix."""
    board = c.new_board(c.work / "journal")
    (board / "USERFILE.DAT").write_bytes(b"")
    err = c.work / "err"
    err.write_bytes(b"")
    status = os.stat(err)
    journal = dict(os.environ, JOURNAL_STREAM=f"{status.st_dev}:{status.st_ino}")
    elsewhere = dict(os.environ, JOURNAL_STREAM=f"{status.st_dev}:{status.st_ino + 1}")
    warning = b"ranker: warning: USERFILE.DAT holds no users, so the bulletins list nobody\n"
    run = c.run_in(board, env=journal)
    c.expect_status(run, 0)
    lines = run.err.splitlines(keepends=True)
    if lines[-1:] != [b"<4>" + warning]:
        c.problem(f"the warning's line: {lines[-1:]!r}")
    if any(line.startswith(b"<") for line in lines[:-1]):
        c.problem("console text carries a priority")
    run = c.run_in(board, env=elsewhere)
    if run.err.splitlines(keepends=True)[-1:] != [warning]:
        c.problem(f"not the journal, yet {run.err.splitlines()[-1:]!r}")
    (board / "RANKER.CFG").unlink()
    run = c.run_in(board, env=journal, arguments=["-q"])
    c.expect_status(run, 2)
    wanted = f"<3>ranker: RANKER.CFG: No such file or directory in {board}\n".encode()
    if run.err != wanted:
        c.problem(f"the stop's line: {run.err!r}")


# --- The low ones: each says what to do next ---------------------------------------

def case_several_spellings_say_what_to_do(c, _):
    """ztime.ans and ZTime.ans, and no ZTIME.ANS: the run makes ZTIME.ANS
    beside them and says so; an input that several files match names them
    and the next step."""
    board = c.new_board(c.work / "spellings")
    for name in ("ztime.ans", "ZTime.ans"):
        (board / name).write_bytes(b"an old one")
    run = c.run_in(board)
    c.expect_status(run, 0)
    lines = [line for line in run.err.splitlines()
             if line.startswith(b"ranker: warning: ZTIME.ANS: ")]
    line = lines[0].decode() if len(lines) == 1 else ""
    if not (line.startswith("ranker: warning: ZTIME.ANS: several files match this name "
                            "without regard to case: ")
            and line.endswith("; it is made as ZTIME.ANS beside them: remove those the "
                              "host does not show")
            and "ztime.ans" in line and "ZTime.ans" in line):
        c.problem(f"no one line on the third file: {run.err[-300:]!r}")
    if not support.same_bytes(board / "ZTIME.ANS", c.reference / "ZTIME.ANS"):
        c.problem("ZTIME.ANS is not the new bulletin")
    os.rename(board / "USERFILE.DAT", board / "userfile.dat")
    shutil.copy(board / "userfile.dat", board / "UserFile.dat")
    run = c.run_in(board)
    c.expect_stopped(run, 2, "0002:0010", "USERFILE.DAT")
    if b"; keep the one meant as USERFILE.DAT and move the others away" not in run.err:
        c.problem(f"the input's line gives no next step: {run.err[-300:]!r}")


def case_read_only_files_name_the_chmod(c, _):
    """A user file and a bulletin of the board owner's own, read-only: the
    line names the chmod that mends each, in the run and in --check."""
    support.can_drop_to_nobody()
    rows = (("USERFILE.DAT", "0002:0010",
             "ranker: USERFILE.DAT: Permission denied (it is read-only; chmod u+w "
             "USERFILE.DAT) in "),
            ("ZTIME.ANS", "0003:0010",
             "ranker: ZTIME.ANS: Permission denied (it is read-only; chmod u+w ZTIME.ANS)"))
    for name, site, line in rows:
        board = nobodys_board(c, f"read-only-{name}")
        if not (board / name).exists():
            (board / name).write_bytes(b"an old one")
            os.chown(board / name, NOBODY, NOBODY)
        os.chmod(board / name, 0o444)
        for arguments in ((), ("--check",)):
            run = c.run_in(board, AS_NOBODY, arguments=arguments)
            c.expect_status(run, 5)
            if line.encode() not in run.err:
                c.problem(f"{name} {arguments}: {run.err[-200:]!r}")


def case_check_says_a_run_would_wait_for_the_lock(c, _):
    """ranker --check while another run holds the board's lock: the report
    says a run would first wait for it; with the lock free it says
    nothing of it. The check itself does not wait."""
    board = c.new_board(c.work / "locked")
    note = (b"note: another run holds the board's lock now; a run would first wait "
            b"for it to end, and give up after 60 s with code 152\n")
    lock = faults.lock_board(board)
    try:
        run = c.run_in(board, arguments=["--check"], hang=10)
    finally:
        os.close(lock)
    c.expect_status(run, 0)
    if note not in run.out:
        c.problem(f"no note of the held lock: {run.out[-300:]!r}")
    run = c.run_in(board, arguments=["--check"], hang=10)
    c.expect_status(run, 0)
    if b"board's lock" in run.out:
        c.problem("a note of a lock nobody holds")


CASES = {name.removeprefix("case_"): function for name, function in globals().items()
         if name.startswith("case_")}
