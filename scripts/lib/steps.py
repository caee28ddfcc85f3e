# SPDX-License-Identifier: GPL-3.0-or-later
"""What the test scripts share: steps run in process groups of their own
with a time limit, checks that collect failures, cleanups undone last first,
and stop signals that end a run only after it has cleaned up.

A script sets NAME to the prefix of its own messages and runs its stages
through guarded()."""

import dataclasses
import os
import signal
import subprocess
import sys

NAME = "script"
STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)

failures = []
cleanups = []         # undone last first
cleaning = False
starting = False      # a child is being started: its group is not known yet
live = []             # groups started and not yet waited for
stop_signal = None    # the first signal that asked the run to stop


class Stopped(BaseException):
    """Raised by the first stop signal; cleanups run on the way out."""


def on_stop_signal(signum, frame):
    global stop_signal
    if stop_signal is not None:
        return
    stop_signal = signum
    # While cleaning up, the signal only makes the exit code; while a child
    # starts, it is raised once the child's group can be ended.
    if not cleaning and not starting:
        raise Stopped()


def spawn(*args, **kwargs):
    """Popen, with a stop signal held back until the child is known: a
    signal raised inside Popen would leave the child's group running,
    holding the output pipes."""
    global starting
    starting = True
    try:
        process = subprocess.Popen(*args, **kwargs)
        live.append(process)
    finally:
        starting = False
    if stop_signal is not None and not cleaning:
        raise Stopped()
    return process


def on_exit(action):
    cleanups.append(action)


def clean_up():
    global cleaning
    cleaning = True
    while cleanups:
        action = cleanups.pop()
        try:
            action()
        except Exception as error:
            say(f"{NAME}: cleaning up: {error}")
            failures.append("cleaning up")
    # Whatever a stop left between a start and its wait.
    while live:
        process = live.pop()
        if process.poll() is None:
            kill_group(process)


def say(text):
    print(text, flush=True)


def die(text, code=1):
    say(f"{NAME}: {text}")
    sys.exit(code)


def check(ok, what, detail=""):
    if ok:
        say(f"  ok   {what}")
    else:
        say(f"  FAIL {what}" + (f"\n       {detail}" if detail else ""))
        failures.append(what)
    return ok


@dataclasses.dataclass
class Done:
    code: int | None  # None: stopped when its time was up
    out: str
    err: str
    limit: float

    @property
    def ok(self):
        return self.code == 0

    def __str__(self):
        return f"exit {self.code}" if self.code is not None else f"still going after {self.limit:g} s, stopped"


def kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def run(args, limit, env=None, capture=False, stdout=None, stderr=None, cwd=None, binary=False):
    """Runs args in a process group of its own, without input. When the limit
    is up, or the run is stopped, the whole group goes: a build's compilers,
    a test that ctest started, a Wine program's helpers. binary keeps the
    captured output as bytes."""
    pipe = subprocess.PIPE if capture else None
    process = spawn(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=pipe or stdout,
                    stderr=pipe or stderr, process_group=0)
    try:
        out, err = process.communicate(timeout=limit)
        code = process.returncode
        live.remove(process)
    except subprocess.TimeoutExpired as late:
        kill_group(process)
        live.remove(process)
        # A process that left the group (a Wine server) may hold the pipes.
        for pipe in (process.stdout, process.stderr):
            if pipe:
                pipe.close()
        out, err, code = late.stdout, late.stderr, None
    except BaseException:
        kill_group(process)
        raise

    def text(data):
        if binary:
            return data or b""
        return (data or b"").decode(errors="replace").replace("\r\n", "\n")
    return Done(code, text(out), text(err), limit)


def start(args, env=None, cwd=None, stdout=None, stderr=None, pass_fds=()):
    """Starts args in the background, in a process group of its own that is
    ended on the way out unless stop() ended it before."""
    process = spawn(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                    stderr=stderr, process_group=0, pass_fds=pass_fds)
    on_exit(lambda: stop(process))
    return process


def stop(process, grace=5):
    """Asks a started group to end, then ends it; stopping twice does nothing."""
    if process.returncode is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    kill_group(process)


def guarded(stages):
    """Runs stages and cleans up after them however they end; exits non-zero
    when a signal stopped them or a check failed."""
    for number in STOP_SIGNALS:
        signal.signal(number, on_stop_signal)
    try:
        stages()
    except Stopped:
        pass
    finally:
        while True:
            try:
                clean_up()
                break
            except Stopped:
                continue  # the first signal came just as the cleaning began
    if stop_signal is not None:
        cleaned = "; cleaning up failed" if "cleaning up" in failures else ", after cleaning up"
        die(f"stopped by {signal.Signals(stop_signal).name}{cleaned}", code=128 + stop_signal)
    if failures:
        die(f"{len(failures)} check(s) failed: " + "; ".join(failures))
