"""Holds a kernel lease on a file, as Samba or the NFS server does, and
never lets go:

  lease.py FILE write   a write lease, never given up (the kernel breaks
                        it after lease-break-time)
  lease.py FILE again   given up when asked and at once taken again
  lease.py FILE read    a read lease, which only an open for writing asks
                        it to give up

Prints "leased" once held, "asked" each time it is asked."""

import fcntl
import os
import signal
import sys
import time

F_SETLEASE = 1024


def main(name, mode):
    kind = fcntl.F_RDLCK if mode == "read" else fcntl.F_WRLCK
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGIO])
    fd = os.open(name, os.O_RDONLY)
    fcntl.fcntl(fd, F_SETLEASE, kind)
    print("leased", flush=True)
    deadline = time.monotonic() + 150
    while time.monotonic() < deadline:
        if signal.sigtimedwait([signal.SIGIO], 0.5) is None:
            continue
        print("asked", flush=True)
        if mode == "again":
            fcntl.fcntl(fd, F_SETLEASE, fcntl.F_UNLCK)
            take_again(fd, kind, deadline)


def take_again(fd, kind, deadline):
    while time.monotonic() < deadline:
        try:
            fcntl.fcntl(fd, F_SETLEASE, kind)
            return
        except OSError:
            time.sleep(0.0005)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
