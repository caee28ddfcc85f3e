#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/qt-windows hands back its prefix on standard output and nothing
else, on the first build too: callers take it with $(...). The tools it
runs are stand-ins that print to standard output as the real ones do."""

import os
import pathlib
import stat
import subprocess
import tempfile
import textwrap
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "qt-windows"

# Each tool prints a line on stdout; cmake also makes what the script looks for.
FAKE_CMAKE = textwrap.dedent("""\
    #!/bin/bash
    echo "cmake $*"
    case $1 in
      -S)
        for a in "$@"; do [[ $a == -DCMAKE_INSTALL_PREFIX=* ]] && prefix=${a#*=}; done
        while (( $# )); do [[ $1 == -B ]] && build=$2; shift; done
        mkdir -p "$build" && : >"$build/build.ninja" && echo "$prefix" >"$build/prefix" ;;
      --build) for i in $(seq 50); do echo "[$i/50] Building CXX object"; done ;;
      --install) mkdir -p "$(cat "$2/prefix")/bin" ;;
    esac
    """)


class QtWindowsOutput(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        top = pathlib.Path(self.tmp.name)
        self.cache = top / "cache"
        bin_dir = top / "bin"
        bin_dir.mkdir()
        for name, text in {
            "cmake": FAKE_CMAKE,
            "ninja": "#!/bin/sh\necho ninja\n",
            "apt-get": "#!/bin/sh\necho apt-get\n",
            "dpkg-source": "#!/bin/sh\necho dpkg-source\n",
            "x86_64-w64-mingw32-g++-posix": "#!/bin/sh\necho g++\n",
        }.items():
            path = bin_dir / name
            path.write_text(text)
            path.chmod(path.stat().st_mode | stat.S_IXUSR)
        self.env = dict(os.environ, XDG_CACHE_HOME=str(self.cache), PATH=f"{bin_dir}:{os.environ['PATH']}")
        # The source as unpacked: the build starts at configure.
        (self.cache / "tervu12" / "qt-windows-work" / "source-6.4.2+dfsg-10").mkdir(parents=True)

    def run_script(self, *args):
        return subprocess.run([str(SCRIPT), *args], env=self.env, capture_output=True, text=True, timeout=60)

    def test_the_first_build_prints_only_the_prefix(self):
        first = self.run_script()
        self.assertEqual(first.returncode, 0, first.stderr)
        lines = first.stdout.splitlines()
        self.assertEqual(len(lines), 1, first.stdout[:2000])
        prefix = pathlib.Path(lines[0])
        self.assertTrue((prefix / ".tervu12-complete").is_file(), first.stdout)
        self.assertIn("Building CXX object", first.stderr)
        # Warm, and asked for the prefix only: the same single line.
        for args in ((), ("--prefix",)):
            again = self.run_script(*args)
            self.assertEqual((again.returncode, again.stdout), (0, f"{prefix}\n"), again.stderr)

    def test_an_empty_cache_gives_no_prefix(self):
        got = self.run_script("--prefix")
        self.assertNotEqual(got.returncode, 0)
        self.assertEqual(got.stdout, "")


if __name__ == "__main__":
    unittest.main()
