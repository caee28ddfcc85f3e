#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Wine stage's own handling of time limits, stop signals, its lock, and
what it counts as its server and its ports; no Wine needed."""

import importlib.machinery
import importlib.util
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "wine-test"


def load_script():
    loader = importlib.machinery.SourceFileLoader("wine_test", str(SCRIPT))
    spec = importlib.util.spec_from_loader("wine_test", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def gone(pid):
    """The process has ended (a zombie waiting for init to reap it counts)."""
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def wait_for(condition, limit=20):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


class ScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="tervu-wine-test-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def driver(self, body):
        """Starts a Python process that runs body with the script loaded as
        wt, its cross build folder in the temporary folder."""
        prelude = textwrap.dedent(f"""\
            import importlib.machinery, importlib.util, pathlib, sys, time
            loader = importlib.machinery.SourceFileLoader("wine_test", {str(SCRIPT)!r})
            spec = importlib.util.spec_from_loader("wine_test", loader)
            wt = importlib.util.module_from_spec(spec)
            loader.exec_module(wt)
            tmp = pathlib.Path({str(self.tmp)!r})
            wt.MINGW_BUILD = tmp
            wt.LOCK_FILE = tmp / "wine-test.lock"
            """)
        process = subprocess.Popen([sys.executable, "-c", prelude + textwrap.dedent(body)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def stop():
            if process.poll() is None:
                process.kill()
            process.communicate()
        self.addCleanup(stop)
        return process


class TimeLimitTest(ScriptTest):
    def test_a_step_past_its_limit_goes_with_what_it_started(self):
        wt = load_script()
        child = self.tmp / "child.pid"
        started = time.monotonic()
        done = wt.run(["sh", "-c", f"sleep 60 & echo $! > {child}; wait"], 0.5, capture=True)
        self.assertIsNone(done.code)
        self.assertFalse(done.ok)
        self.assertEqual(str(done), "still going after 0.5 s, stopped")
        self.assertLess(time.monotonic() - started, 30)
        self.assertTrue(wait_for(lambda: gone(int(child.read_text()))), "the step's own child still runs")

    def test_a_step_within_its_limit_gives_its_exit_and_output(self):
        wt = load_script()
        done = wt.run(["sh", "-c", "printf 'a\\r\\nb'; printf err >&2; exit 3"], 30, capture=True)
        self.assertEqual((done.code, done.out, done.err, str(done)), (3, "a\nb", "err", "exit 3"))


class StopSignalTest(ScriptTest):
    def test_a_stopped_run_cleans_up_once_and_exits_with_the_signal(self):
        # The second signal comes while cleaning up: it must not cut the
        # cleaning short nor change the exit code.
        for first in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=first.name):
                for name in ("child.pid", "cleaning", "cleaned"):
                    (self.tmp / name).unlink(missing_ok=True)
                process = self.driver(f"""\
                    def clean():
                        (tmp / "cleaning").write_text("")
                        time.sleep(1)
                        with open(tmp / "cleaned", "a") as cleaned:
                            cleaned.write("cleaned\\n")

                    def stages():
                        wt.on_exit(clean)
                        wt.run(["sh", "-c", "sleep 60 & echo $! > {self.tmp / 'child.pid'}; wait"], 60)
                        wt.say("not stopped")

                    wt.guarded(stages)
                    """)
                child = self.tmp / "child.pid"
                self.assertTrue(wait_for(lambda: child.exists() and child.read_text().strip()))
                process.send_signal(first)
                self.assertTrue(wait_for(lambda: (self.tmp / "cleaning").exists()))
                process.send_signal(signal.SIGTERM)
                out, err = process.communicate(timeout=30)
                self.assertEqual(process.returncode, 128 + first)
                self.assertEqual(out, f"wine-test: stopped by {first.name}, after cleaning up\n")
                self.assertEqual(err, "")
                self.assertEqual((self.tmp / "cleaned").read_text(), "cleaned\n")
                self.assertTrue(wait_for(lambda: gone(int(child.read_text()))), "the running step's child")

    def test_a_failed_check_or_cleanup_makes_the_exit_code(self):
        cases = (  # body of stages, clean-up action, exit code, last line
            ("wt.check(True, 'fine')", "pass", 0, "  ok   fine"),
            ("wt.check(False, 'broken', 'why')", "pass", 1, "wine-test: 1 check(s) failed: broken"),
            ("pass", "raise RuntimeError('stuck')", 1, "wine-test: 1 check(s) failed: cleaning up"),
            ("wt.die('cannot start')", "pass", 1, "wine-test: cannot start"),
        )
        for stages, action, code, last in cases:
            with self.subTest(stages=stages, action=action):
                process = self.driver(f"""\
                    def action():
                        {action}

                    def stages():
                        wt.on_exit(action)
                        {stages}

                    wt.guarded(stages)
                    """)
                out, err = process.communicate(timeout=30)
                self.assertEqual((process.returncode, out.splitlines()[-1]), (code, last), out + err)
                self.assertNotIn("Traceback", err)


class LockTest(ScriptTest):
    def test_a_second_run_waits_for_the_first_or_gives_up_with_a_message(self):
        # The first holds the lock until the test lets it go, however slowly
        # the others start on a loaded machine.
        release = self.tmp / "release"
        first = self.driver(f"""\
            wt.take_lock()
            wt.say("locked")
            for _ in range(1200):
                if pathlib.Path({str(release)!r}).exists():
                    break
                time.sleep(0.05)
            """)
        self.assertEqual(first.stdout.readline(), "locked\n")
        impatient = self.driver("""\
            wt.LOCK_WAIT = 0.3
            wt.guarded(lambda: (wt.take_lock(), wt.say("got it")))
            """)
        patient = self.driver("""\
            wt.guarded(lambda: (wt.take_lock(), wt.say("got it")))
            """)
        waiting = f"wine-test: another run (pid {first.pid}) is using {self.tmp}; waiting for it to end\n"
        out, err = impatient.communicate(timeout=30)
        self.assertEqual(impatient.returncode, 1, err)
        self.assertEqual(out, waiting + f"wine-test: another run still uses {self.tmp} after 0.3 s; not starting\n")
        self.assertEqual(patient.stdout.readline(), waiting)
        release.touch()
        out, err = patient.communicate(timeout=30)
        self.assertEqual(first.wait(timeout=30), 0)
        self.assertEqual(patient.returncode, 0, err)
        self.assertEqual(out, "got it\n")


class PrefixTest(ScriptTest):
    def fake_server(self, prefix):
        """A process that looks to the script like the Wine server of prefix."""
        info = prefix.stat()
        folder = self.tmp / "servers" / prefix.name / f"server-{info.st_dev:x}-{info.st_ino:x}"
        folder.mkdir(parents=True)
        exe = self.tmp / "servers" / prefix.name / "wineserver64"
        shutil.copy(shutil.which("sleep"), exe)
        process = subprocess.Popen([str(exe), "60"], cwd=folder)
        self.addCleanup(lambda: (process.kill(), process.wait()))
        return process

    def test_only_the_servers_of_this_prefix_are_its_own(self):
        wt = load_script()
        wt.PREFIX = self.tmp / "wineprefix"
        self.assertEqual(wt.prefix_servers(), {})
        other = self.tmp / "otherprefix"
        for prefix in (wt.PREFIX, other):
            prefix.mkdir()
        ours = self.fake_server(wt.PREFIX)
        self.fake_server(other)
        # A process in the prefix's server folder that is not a server.
        bystander = subprocess.Popen(["sleep", "60"], cwd=next((self.tmp / "servers" / "wineprefix").glob("server-*")))
        self.addCleanup(lambda: (bystander.kill(), bystander.wait()))
        servers = wt.prefix_servers()
        self.assertEqual(list(servers), [ours.pid])
        started = int(pathlib.Path(f"/proc/{ours.pid}/stat").read_text().rsplit(")", 1)[1].split()[19])
        self.assertEqual(servers[ours.pid], started)

    def test_a_server_counts_as_left_behind_only_once_its_run_has_ended(self):
        wt = load_script()
        wt.PREFIX = self.tmp / "wineprefix"
        wt.PREFIX.mkdir()
        wt.SERVER_FILE = self.tmp / "wine-test.server"
        server = self.fake_server(wt.PREFIX)
        servers = wt.prefix_servers()
        ended = subprocess.Popen(["true"])
        ended.wait()
        ended_start = 1  # the start time of no process now running under that pid
        living = (os.getpid(), wt.start_time(os.getpid()))
        cases = (  # what the file says, whether the server is left behind
            (None, False),
            ("garbage", False),
            (f"{server.pid} {servers[server.pid]} {ended.pid} {ended_start}", True),
            (f"{server.pid} {servers[server.pid]} {living[0]} {living[1]}", False),
            (f"{server.pid} {servers[server.pid] + 1} {ended.pid} {ended_start}", False),
        )
        for text, left in cases:
            with self.subTest(text=text):
                wt.SERVER_FILE.unlink(missing_ok=True)
                if text is not None:
                    wt.SERVER_FILE.write_text(text + "\n")
                self.assertEqual(wt.left_behind(servers), server.pid if left else None)

    def test_only_the_ports_on_pseudo_terminals_are_removed(self):
        wt = load_script()
        wt.PREFIX = self.tmp / "wineprefix"
        wt.remove_port_links()  # a prefix not made yet
        dosdevices = wt.PREFIX / "dosdevices"
        dosdevices.mkdir(parents=True)
        links = {"com5": "/dev/pts/7", "com12": "/dev/pts/12", "com1": "/nonexistent/serial0", "c:": "../drive_c"}
        for name, target in links.items():
            (dosdevices / name).symlink_to(target)
        wt.remove_port_links()
        self.assertEqual(sorted(p.name for p in dosdevices.iterdir()), ["c:", "com1"])


if __name__ == "__main__":
    unittest.main()
