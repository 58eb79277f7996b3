"""rp2350-emu --web without the page's npm packages: it refuses to start,
with one line naming the missing folder and the set-up command, before it
binds a port or runs anything, rather than serve a page that can never
connect. VESKAR_WEB_VENDOR_DIR stands in for the build's node_modules."""

import os
import subprocess
import tempfile
import unittest

from run_under_test import emulator, image

START_TIMEOUT = 10


def web_run(vendor, *options):
    environment = dict(os.environ, VESKAR_WEB_VENDOR_DIR=vendor)
    return subprocess.run([emulator(), "--web", "127.0.0.1:0", "--cycles", "1", *options, image()], env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=START_TIMEOUT, check=False)


class PageSetupTest(unittest.TestCase):
    def test_missing_packages_refuse_the_start_with_one_line(self):
        with tempfile.TemporaryDirectory() as top:
            nothing = os.path.join(top, "node_modules")  # set-up never ran
            xterm_only = os.path.join(top, "partial")
            os.makedirs(os.path.join(xterm_only, "@xterm", "xterm"))
            for vendor, missing in ((nothing, os.path.join(nothing, "@xterm", "xterm")),
                                    (xterm_only, os.path.join(xterm_only, "uplot"))):
                with self.subTest(vendor=os.path.basename(vendor)):
                    result = web_run(vendor)
                    self.assertEqual(2, result.returncode, result.stderr)
                    self.assertEqual(b"", result.stdout)
                    lines = result.stderr.decode().splitlines()
                    self.assertEqual(1, len(lines), lines)
                    self.assertEqual(f"rp2350-emu: the page's npm packages are missing (no folder {missing}): "
                                     "run scripts/setup.sh", lines[0])

    def test_the_packages_set_up_installed_let_it_start(self):
        vendor = os.environ.get("VESKAR_WEB_VENDOR_DIR", "")
        result = web_run(vendor, "--fast")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn(b"rp2350-emu: page on http://127.0.0.1:", result.stderr)
        self.assertTrue(result.stdout.startswith(b"arithmetic_operator: 50\r\n"), result.stdout[:80])


if __name__ == "__main__":
    unittest.main()
