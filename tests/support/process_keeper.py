#!/usr/bin/env python3
"""Runs one command of a test and keeps every process it leaves behind.

Usage: process_keeper.py [--user NAME] -- COMMAND [ARGUMENT...]

The keeper is a child subreaper: a process that the command starts and
leaves (Patroni's postmaster, which runs in a session of its own, and the
postmaster's sessions once it is killed) is adopted and reaped here instead
of becoming a zombie of init. It prints the command's process id on its
first line (the command's own standard output goes to standard error), forwards SIGTERM, SIGINT and SIGHUP to the command, and ends
when the command and everything it left have ended, with the command's exit
status (128 + N for a signal N). SIGUSR1 kills every process under the
keeper (a test's tear-down).

When the keeper's owner (the test that started it) ends, however it ends,
the keeper gets SIGUSR1 too: nothing that a test started outlives it. The
kernel sends that signal when the owner's thread that started the keeper
ends, so an owner starts keepers from its main thread. Run as root, --user runs the command as that user
(PostgreSQL refuses to run as root).
"""
import ctypes
import os
import signal
import sys
import time

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36


def prctl(option, value):
    if ctypes.CDLL(None, use_errno=True).prctl(option, value, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), f"prctl({option})")


def children_of(pid):
    """The processes whose parent is PID."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as stat:
                    if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(name))
            except (OSError, ValueError, IndexError):
                pass
    return found


def kill_all_under(pid):
    """SIGKILLs every process under PID, children first stopped so that none
    can start another meanwhile."""
    pending = children_of(pid)
    while pending:
        child = pending.pop()
        try:
            os.kill(child, signal.SIGSTOP)
        except ProcessLookupError:
            continue
        pending.extend(children_of(child))
        os.kill(child, signal.SIGKILL)


def parse(arguments):
    user = None
    if arguments[:1] == ["--user"] and len(arguments) >= 2:
        user, arguments = arguments[1], arguments[2:]
    if arguments[:1] != ["--"] or len(arguments) < 2:
        sys.exit(__doc__.split("\n\n")[1])
    return user, arguments[1:]


def start(user, command):
    pid = os.fork()
    if pid == 0:
        try:
            # Standard output is the keeper's line to its owner; the
            # command's goes where its standard error goes.
            os.dup2(2, 1)
            if user is not None:
                import pwd
                entry = pwd.getpwnam(user)
                os.setgroups([])
                os.setgid(entry.pw_gid)
                os.setuid(entry.pw_uid)
                os.environ["HOME"] = entry.pw_dir
                os.environ["USER"] = os.environ["LOGNAME"] = user
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    return pid


def main():
    user, command = parse(sys.argv[1:])
    owner = os.getppid()
    prctl(PR_SET_CHILD_SUBREAPER, 1)
    prctl(PR_SET_PDEATHSIG, signal.SIGUSR1)
    if os.getppid() != owner:
        sys.exit(1)
    pid = start(user, command)
    print(pid, flush=True)

    ending = []

    def forward(number, _frame):
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass

    def end_all(_number, _frame):
        ending.append(True)
        kill_all_under(os.getpid())

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, forward)
    signal.signal(signal.SIGUSR1, end_all)
    status = None
    while True:
        try:
            done, raw = os.wait()
        except ChildProcessError:
            break
        except InterruptedError:
            continue
        if done == pid:
            status = os.waitstatus_to_exitcode(raw)
        if ending:
            kill_all_under(os.getpid())
            time.sleep(0.01)
    if status is None:
        return 1
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
