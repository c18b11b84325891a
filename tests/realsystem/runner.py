#!/usr/bin/env python3
"""The real-system cases: the built program against the real kernel, file
systems, users and devices, and ranker.exe under wine against the Linux
build. One dispatcher for every suite of them:

  runner.py SUITE --list               the suite's cases, one a line
  runner.py SUITE --case NAME ARGS...  runs one case

  real_faults  ARGS: RANKER MAKE_USERFILE [DESCRIPTOR_PROBE]

CTest runs each case as a test of its own (tests/CMakeLists.txt reads the
names with --list). A case works in a directory of its own under /tmp,
after a clean run of the demo board there that it compares with. It exits
0 when it passed, 1 when it failed and 77, its reason printed, when the
machine cannot make it."""

import os
import resource
import shutil
import subprocess
import sys
from pathlib import Path

import stops
import support
from support import SKIP, Skip, say

HERE = Path(__file__).resolve().parent
INSIDE = "--inside"  # re-entered in a private mount namespace


def stop_case(row):
    def case(c):
        stops.run_row(c, row)
    case.mounts = any(word in stops.MOUNTING for word in row.words())
    return case


def real_faults_cases():
    return {row.name: stop_case(row) for row in stops.stop_rows()}


SUITES = {
    "real_faults": (real_faults_cases, "RANKER MAKE_USERFILE [DESCRIPTOR_PROBE]", 2, 3),
}


def usage():
    for suite, (_, arguments, _, _) in SUITES.items():
        print(f"usage: runner.py {suite} --list\n"
              f"       runner.py {suite} --case NAME {arguments}", file=sys.stderr)
    sys.exit(2)


def verdict(case, body):
    """Runs BODY(case) and turns what came of it into the exit status."""
    try:
        body(case)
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


def run_case(suite, name, arguments):
    cases = SUITES[suite][0]()
    if name not in cases:
        print(f"runner.py: no case named {name} in {suite} (--list names them)",
              file=sys.stderr)
        return 2
    work = support.new_work_dir(name)
    try:
        case = support.Case(name, *arguments[:2], work)
        say("== reference")
        if verdict(case, support.Case.make_reference):
            say("no reference run")
            return 1
        say(f"== {name}")
        body = cases[name]
        if getattr(body, "mounts", False):
            try:
                return in_namespace(suite, name, work, arguments)
            except Skip as reason:
                say(f"    SKIPPED: {reason}")
                return SKIP
        return verdict(case, body)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_inside(suite, name, work, arguments):
    case = support.Case(name, *arguments[:2], work)
    return verdict(case, SUITES[suite][0]()[name])


def main(argv):
    if len(argv) < 2 or argv[0] not in SUITES:
        usage()
    suite, mode, rest = argv[0], argv[1], argv[2:]
    _, _, least, most = SUITES[suite]
    # A signal that dumps core must not leave a file in a board.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    if mode == "--list" and not rest:
        print("\n".join(SUITES[suite][0]()))
        return 0
    if mode == "--case" and least <= len(rest) - 1 <= most:
        return run_case(suite, rest[0], [os.path.realpath(a) for a in rest[1:]])
    if mode == INSIDE and least <= len(rest) - 2 <= most:
        return run_inside(suite, rest[0], rest[1], rest[2:])
    usage()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
