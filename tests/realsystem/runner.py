#!/usr/bin/env python3
"""The real-system cases: the built program against the real kernel, file
systems, users and devices, and ranker.exe under wine against the Linux
build. One dispatcher for every suite of them:

  runner.py SUITE --list               the suite's cases, one a line
  runner.py SUITE --case NAME ARGS...  runs one case

  real_faults  ARGS: RANKER MAKE_USERFILE [DESCRIPTOR_PROBE [HUNG_SHARE]]
  confinement  ARGS: RANKER PRELOADABLE MAKE_USERFILE PROBE_LIBRARY ON_TERMINAL
  windows      ARGS: WINDOWS_BUILD NATIVE_BUILD
  windows_interface  ARGS: WINE RANKER_EXE HOLD_UNSHARED_EXE WINDRES VERSION

CTest runs each case as a test of its own (tests/CMakeLists.txt reads the
names with --list). A case works in a directory of its own under /tmp; on
Linux it first makes a clean run of the demo board there, which it
compares with. It exits 0 when it passed, 1 when it failed and 77, its
reason printed, when the machine cannot make it."""

import os
import resource
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import confinement
import faults
import interface
import setups
import stops
import support
import windows
import windows_cases
from support import SKIP, Skip, say

HERE = Path(__file__).resolve().parent
INSIDE = "--inside"  # re-entered in a private mount namespace


# --- The suites -------------------------------------------------------------

def stop_case(row):
    def case(c, _arguments):
        stops.run_row(c, row)
    case.mounts = any(word in stops.MOUNTING for word in row.words())
    return case


def real_faults_cases():
    cases = dict(faults.CASES)
    cases.update(setups.CASES)
    cases.update((row.name, stop_case(row)) for row in stops.stop_rows())
    return cases


def linux_case(name, arguments, work):
    return support.Case(name, arguments[0], arguments[1], work)


def wine_stop_case(row):
    def case(c, arguments):
        windows.run_row(c, row, windows.Builds(*arguments))
    return case


def windows_suite_cases():
    cases = {name: plain_case(body) for name, body in windows_cases.CASES.items()}
    cases.update((row.name, wine_stop_case(row)) for row in windows.windows_rows())
    return cases


def plain_case(body):
    def case(c, _arguments):
        body(c)
    return case


def interface_cases():
    return {name: plain_case(body) for name, body in interface.CASES.items()}


def confinement_cases():
    return {name: confined_case(body) for name, body in confinement.CASES.items()}


def confined_case(body):
    def case(c, _arguments):
        try:
            body(c)
        finally:
            if c.failed:
                say(f"    probe said: {c.probe_lines.read_text(errors='replace')!r}")
    case.mounts = getattr(body, "mounts", False)
    return case


def confinement_case(name, arguments, work):
    return confinement.ConfinementCase(name, arguments, work)


@dataclass
class Suite:
    cases: object      # () -> {name: function(case, arguments)}
    arguments: str     # what --case takes after the name
    counts: range      # how many arguments it may take
    new_case: object   # (name, arguments, work) -> support.Case, or Skip
    reference: bool    # whether a case first makes the reference board
    paths: int = 9     # how many of the arguments, from the first, are paths


SUITES = {
    "real_faults": Suite(real_faults_cases,
                         "RANKER MAKE_USERFILE [DESCRIPTOR_PROBE [HUNG_SHARE]]",
                         range(2, 5), linux_case, True),
    "confinement": Suite(confinement_cases,
                         "RANKER PRELOADABLE MAKE_USERFILE PROBE_LIBRARY ON_TERMINAL",
                         range(5, 6), confinement_case, False),
    "windows": Suite(windows_suite_cases, "WINDOWS_BUILD NATIVE_BUILD", range(2, 3),
                     windows_cases.WindowsCase, False),
    "windows_interface": Suite(interface_cases,
                               "WINE RANKER_EXE HOLD_UNSHARED_EXE WINDRES VERSION",
                               range(5, 6), interface.InterfaceCase, False, paths=3),
}


# --- Running a case -------------------------------------------------------------

def usage():
    for name, suite in SUITES.items():
        print(f"usage: runner.py {name} --list\n"
              f"       runner.py {name} --case NAME {suite.arguments}", file=sys.stderr)
    sys.exit(2)


def verdict(body):
    """Runs BODY() and turns what came of it into the exit status."""
    try:
        case = body()
    except Skip as reason:
        say(f"    SKIPPED: {reason}")
        return SKIP
    if case.failed:
        say("    FAILED")
        return 1
    say("    ok")
    return 0


def in_namespace(suite, name, work, arguments):
    """The case once more in a private mount namespace, so that its
    mounts vanish with it."""
    support.need_root()
    if subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                      stderr=subprocess.DEVNULL).returncode:
        raise Skip("no private mount namespace here (unshare -m refused)")
    return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                           str(HERE / "runner.py"), suite, INSIDE, name, str(work),
                           *arguments]).returncode


def run_case(suite_name, name, arguments):
    suite = SUITES[suite_name]
    cases = suite.cases()
    if name not in cases:
        print(f"runner.py: no case named {name} in {suite_name} (--list names them)",
              file=sys.stderr)
        return 2
    work = support.new_work_dir(name)
    try:
        if suite.reference and name != "reference":
            say("== reference")
            if verdict(lambda: reference(suite, name, arguments, work)):
                say("no reference run")
                return 1
        say(f"== {name}")
        if getattr(cases[name], "mounts", False):
            try:
                return in_namespace(suite_name, name, work, arguments)
            except Skip as reason:
                say(f"    SKIPPED: {reason}")
                return SKIP
        return verdict(lambda: made(suite, cases[name], name, arguments, work))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def reference(suite, name, arguments, work):
    case = suite.new_case(name, arguments, work)
    case.make_reference()
    return case


def made(suite, body, name, arguments, work):
    case = suite.new_case(name, arguments, work)
    try:
        body(case, arguments)
    finally:
        getattr(case, "close", lambda: None)()
    return case


def as_given(suite, arguments):
    """The suite's path arguments made absolute (an empty one left so)."""
    return [os.path.realpath(a) if a and i < suite.paths else a
            for i, a in enumerate(arguments)]


def main(argv):
    if len(argv) < 2 or argv[0] not in SUITES:
        usage()
    suite, mode, rest = SUITES[argv[0]], argv[1], argv[2:]
    support.keep_nothing_inherited()
    # A signal that dumps core must not leave a file in a board.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    if mode == "--list" and not rest:
        print("\n".join(suite.cases()))
        return 0
    if mode == "--case" and len(rest) - 1 in suite.counts:
        return run_case(argv[0], rest[0], as_given(suite, rest[1:]))
    if mode == INSIDE and len(rest) - 2 in suite.counts:
        name, work = rest[0], rest[1]
        return verdict(lambda: made(suite, suite.cases()[name], name, rest[2:], work))
    usage()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
