#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/spdx on a small repository of its own: the licence line in each
kind's comment syntax, after what must stay first, once only; --check
names what lacks it."""

import pathlib
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "spdx"
LINE = "SPDX-License-Identifier: GPL-3.0-or-later"

# path, text before, text after (None: left alone)
CASES = (
    ("a/Thing.cpp", "int x;\n", f"// {LINE}\nint x;\n"),
    ("a/Thing.h", "#pragma once\n", f"// {LINE}\n#pragma once\n"),
    ("a/CMakeLists.txt", "add_library(a)\n", f"# {LINE}\nadd_library(a)\n"),
    ("tool", "#!/bin/sh\n# Does it.\nexit 0\n", f"#!/bin/sh\n# {LINE}\n# Does it.\nexit 0\n"),
    ("t.py", '#!/usr/bin/env python3\n"""Doc."""\n', f'#!/usr/bin/env python3\n# {LINE}\n"""Doc."""\n'),
    ("x.nsi", "Name x\r\n", f"; {LINE}\r\nName x\r\n"),
    ("i.svg", '<?xml version="1.0"?>\n<svg/>\n', f'<?xml version="1.0"?>\n<!-- {LINE} -->\n<svg/>\n'),
    ("r.qrc", "<RCC/>\n", f"<!-- {LINE} -->\n<RCC/>\n"),
    ("p.1", ".TH P 1\n", f'.\\" {LINE}\n.TH P 1\n'),
    ("p.desktop", "[Desktop Entry]\n", f"# {LINE}\n[Desktop Entry]\n"),
    ("m.metainfo.xml.in", '<?xml version="1.0"?>\n<c/>\n', f'<?xml version="1.0"?>\n<!-- {LINE} -->\n<c/>\n'),
    ("README.md", "# Title\n", None),
    ("notes.txt", "text\n", None),
    ("LICENSE", "GPL\n", None),
    ("tests/fuzz/corpus/x/seed", "#!not a script\n", None),
    ("data", "plain\n", None),
)


class Spdx(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = pathlib.Path(tmp.name)
        (self.root / "scripts").mkdir()
        shutil.copy(SCRIPT, self.root / "scripts" / "spdx")
        for rel, before, _ in CASES:
            path = self.root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(before.encode())
        # The script itself already carries the line.
        subprocess.run(["git", "init", "-q", str(self.root)], check=True)
        subprocess.run(["git", "-C", str(self.root), "add", "-A"], check=True)

    def spdx(self, *args):
        return subprocess.run([str(self.root / "scripts" / "spdx"), *args], capture_output=True, text=True,
                              timeout=60)

    def test_all_marks_each_kind_once_and_check_passes_after(self):
        before = self.spdx("--check")
        self.assertEqual(before.returncode, 1)
        for rel, _, after in CASES:
            self.assertEqual(f"spdx: {rel} has no" in before.stderr, after is not None, rel)
        self.assertEqual(self.spdx("--all").returncode, 0)
        for rel, before_text, after in CASES:
            with self.subTest(rel):
                self.assertEqual((self.root / rel).read_bytes().decode(), after or before_text)
        # Once only: a second run changes nothing.
        again = self.spdx("--all")
        self.assertEqual((again.returncode, again.stdout), (0, ""))
        check = self.spdx("--check")
        self.assertEqual(check.returncode, 0, check.stderr)

    def test_outside_a_git_checkout_the_tree_is_read(self):
        in_git = self.spdx("--check").stderr
        shutil.rmtree(self.root / ".git")
        (self.root / "build").mkdir()
        (self.root / "build" / "generated.cpp").write_text("int y;\n")
        self.assertEqual(self.spdx("--check").stderr, in_git)

    def test_named_files_only(self):
        self.assertEqual(self.spdx(str(self.root / "a/Thing.cpp")).returncode, 0)
        self.assertIn(LINE, (self.root / "a/Thing.cpp").read_text())
        self.assertNotIn(LINE, (self.root / "a/Thing.h").read_text())
        self.assertEqual(self.spdx("/etc/hostname").returncode, 2)


if __name__ == "__main__":
    unittest.main()
