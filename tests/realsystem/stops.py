"""The table of runs that stop (tests/data/stop_cases.txt), read once, and
its setup words, done to a real board on Linux.

A row's setup is one or more steps joined by " + ", each a word and its
arguments. Most change the board; some say where it lives (a small tmpfs,
a read-only mount) or who runs it, and those act once every other step is
done."""

import os
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import support
from support import BULLETINS, Skip

EARLIER_RUN = b"OLD\r\n"  # a bulletin left by an earlier run


def earlier_run(name):
    return f"earlier run: {name}\r\n".encode()


@dataclass
class StopRow:
    name: str
    steps: list
    code: int
    site: str
    file: str

    def words(self):
        return [step.split(" ", 1)[0] for step in self.steps]

    def fresh(self):
        """How many bulletins the run writes before it stops: those before
        the file it names, none when that is an input."""
        return BULLETINS.index(self.file) if self.file in BULLETINS else 0


def stop_rows():
    rows = []
    for line in support.table_lines(support.DATA_DIR / "stop_cases.txt"):
        fields = line.split(" | ")
        if len(fields) != 5:
            raise ValueError(f"not five fields: {line}")
        name, setup, code, site, file = fields
        rows.append(StopRow(name, setup.split(" + "), int(code), site, file))
    return rows


def printf_bytes(text):
    """TEXT with its printf escapes (\\r, \\n, \\t, \\\\, \\xHH) made bytes."""
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            kind = text[i + 1]
            if kind == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"r": b"\r", "n": b"\n", "t": b"\t"}.get(kind, kind.encode())
            i += 2
        else:
            out += text[i].encode()
            i += 1
    return bytes(out)


def remove(path):
    if path.is_dir() and not path.is_symlink():
        shutil.rmtree(path)
    elif path.exists() or path.is_symlink():
        path.unlink()


@dataclass
class Board:
    """A board being set up: where it is, how the run is started, what is
    done once every step is, and whether the file named may be left
    holding a beginning of its bulletin (the disk filled while writing)."""
    case: object
    dir: Path
    prefix: list = field(default_factory=list)
    finish: list = field(default_factory=list)
    partial: bool = False


# --- The words ------------------------------------------------------------
# Each takes the board and its arguments' text.

def do_remove(board, name):
    remove(board.dir / name)


def do_directory(board, name):
    remove(board.dir / name)
    (board.dir / name).mkdir()


def do_fifo(board, name):
    remove(board.dir / name)
    os.mkfifo(board.dir / name)


def do_configuration(board, text):
    (board.dir / "RANKER.CFG").write_bytes(printf_bytes(text))


def do_grow_user_file(board, count):
    with open(board.dir / "USERFILE.DAT", "ab") as users:
        users.write(b"p" * int(count))


def do_cut_user_file(board, count):
    os.truncate(board.dir / "USERFILE.DAT", int(count))


def do_earlier(board, names):
    for name in names.split():
        (board.dir / name).write_bytes(EARLIER_RUN)


def do_read_only(board, name):
    path = board.dir / name
    if not path.exists():
        path.write_bytes(EARLIER_RUN)
    os.chmod(path, 0o444)


def do_device(board, arguments):
    name, device = arguments.split()
    if not Path(device).is_char_device():
        raise Skip(f"no {device}")
    remove(board.dir / name)
    os.symlink(device, board.dir / name)


def do_as_nobody(board, _):
    support.can_drop_to_nobody()
    board.prefix = support.AS_NOBODY
    board.finish.append(lambda: subprocess.run(
        ["chown", "-R", f"{support.NOBODY}:{support.NOBODY}", str(board.dir)], check=True))


def do_full_disk(board, count):
    """A tmpfs with room for the inputs, what the steps put there and COUNT
    bulletins more (a bulletin is smaller than a page, and tmpfs counts
    whole pages)."""
    mount_tmpfs(board)
    board.partial = True

    def shrink():
        fs = os.statvfs(board.dir)
        used = fs.f_blocks - fs.f_bfree
        size = (used + int(count)) * fs.f_bsize
        mount(["-o", f"remount,size={size}", str(board.dir)], "cannot resize the tmpfs")
    board.finish.append(shrink)


def do_read_only_mount(board, _):
    """A tmpfs with the board and the bulletins of a clean run, then
    remounted read-only."""
    mount_tmpfs(board)

    def remount():
        board.case.expect_clean_run(board.case.run_in(board.dir))
        mount(["-o", "remount,ro", str(board.dir)], "cannot remount the tmpfs read-only")
    board.finish.append(remount)


def do_writable(board, name):
    """NAME bind-mounted from a writable board elsewhere."""
    def bind():
        elsewhere = board.case.new_board(board.case.work / "writable")
        mount(["--bind", str(elsewhere / name), str(board.dir / name)],
              "bind mount refused")
    board.finish.append(bind)


WORDS = {
    "remove": do_remove,
    "directory": do_directory,
    "fifo": do_fifo,
    "configuration": do_configuration,
    "grow_user_file": do_grow_user_file,
    "cut_user_file": do_cut_user_file,
    "earlier": do_earlier,
    "read_only": do_read_only,
    "device": do_device,
    "as_nobody": do_as_nobody,
    "full_disk": do_full_disk,
    "read_only_mount": do_read_only_mount,
    "writable": do_writable,
}
# The words a board of a Windows file system can be made with, under wine.
WINDOWS_WORDS = {"remove", "directory", "configuration", "grow_user_file", "cut_user_file"}
# The words whose board lives on a mount of its own: such a row runs in a
# private mount namespace, so that its mounts vanish with it.
MOUNTING = {"full_disk", "read_only_mount"}
# On Linux a board holds every bulletin of an earlier run, which a run that
# stops must keep as it was, but where the bulletins would take the room a
# full disk leaves.
NO_EARLIER_RUN = {"full_disk"}


def mount(arguments, refused):
    if subprocess.run(["mount", *arguments], stderr=subprocess.DEVNULL).returncode:
        raise Skip(refused)


def mount_tmpfs(board):
    support.need_root()
    board.dir.mkdir(parents=True, exist_ok=True)
    mount(["-t", "tmpfs", "-o", "size=4m,mode=755", "tmpfs", str(board.dir)],
          "cannot mount a tmpfs")


def word_of(step):
    return step.split(" ", 1)[0]


def set_up(case, row, directory=None, earlier=False):
    """The board of the row in DIRECTORY (stop-NAME in the case's working
    directory), made as its setup says: first where it lives, then the
    demo board's inputs (and, EARLIER, the bulletins of an earlier run),
    then every other step, then what acts once they are done."""
    board = Board(case, directory or case.work / f"stop-{row.name}")
    made = False

    def make_board():
        case.new_board(board.dir)
        if earlier and not NO_EARLIER_RUN & set(row.words()):
            for name in BULLETINS:
                (board.dir / name).write_bytes(earlier_run(name))
    for step in sorted(row.steps, key=lambda step: word_of(step) not in MOUNTING):
        word, _, arguments = step.partition(" ")
        if word not in WORDS:
            raise ValueError(f"no such setup: {step}")
        if word not in MOUNTING and not made:
            make_board()
            made = True
        WORDS[word](board, arguments)
    if not made:
        make_board()
    for step in board.finish:
        step()
    return board


def run_row(case, row):
    """A row on Linux, on a board with an earlier run's bulletins: the
    status, the report, the console text as far as the stop, behind it a
    line naming the file, the bulletins before it new and every other file
    as it was."""
    board = set_up(case, row, earlier=True)
    before = support.snapshot(board.dir)
    run = case.run_in(board.dir, board.prefix)
    case.expect_stopped(run, row.code, row.site, row.file)
    expect_console_so_far(case, run, row)
    case.expect_files(board.dir, before, row.fresh(),
                      row.file if board.partial else None)


def console_so_far(reference, row):
    """What the console of the reference run shows before a stop at the
    row's file: up to the unfinished initializing text for an input, up to
    the unfinished progress text of the file's category for a bulletin."""
    lines = reference.splitlines(keepends=True)
    start = next(i for i, line in enumerate(lines) if line.startswith(b"Initializing"))
    line = start + (1 + row.fresh() // 2 if row.file in BULLETINS else 0)
    return b"".join(lines[:line]) + lines[line].removesuffix(b"Finished!\n")


def expect_console_so_far(case, run, row):
    """The console text, then on a line of its own the diagnostic, one line
    that gives a reason."""
    shown = console_so_far(case.reference_console, row)
    if not run.err.startswith(shown):
        case.problem(f"the console before the stop is not {shown[-60:]!r}: {run.err[-200:]!r}")
        return
    diagnostic = run.err[len(shown):]
    lead = f"\nranker: {row.file}: ".encode()
    if not diagnostic.startswith(lead) or len(diagnostic) <= len(lead) + 1 \
            or diagnostic.find(b"\n", 1) != len(diagnostic) - 1:
        case.problem(f"behind the console, not one line naming {row.file}"
                     f" with a reason: {diagnostic!r}")
