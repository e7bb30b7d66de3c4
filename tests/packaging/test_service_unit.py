# SPDX-License-Identifier: GPL-2.0-or-later
"""The monitor's systemd unit, offline: `systemd-analyze verify` finds
nothing to say of it, and `systemd-analyze security --offline=yes` rates its
sandbox at most 1.5. (tests/service/service-test runs it under a real
systemd.) ExecStart names the installed program, which is not there yet:
the copy checked names the one built."""

import os
import re
import subprocess
import tempfile
import unittest

import harness

BUILT_UNIT = os.path.join(harness.BUILD_DIR, "systemd", "upnp-event-monitor.service")


class Unit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(BUILT_UNIT) as unit:
            text = unit.read()
        cls.text = text
        folder = tempfile.mkdtemp(prefix="service-unit-")
        cls.unit = os.path.join(folder, "upnp-event-monitor.service")
        program = harness.built("src/event-monitor/upnp-event-monitor")
        with open(cls.unit, "w") as out:
            out.write(re.sub(r"^ExecStart=\S+", "ExecStart=" + program, text, flags=re.M))

    def analyze(self, *args):
        return subprocess.run(["systemd-analyze", *args, self.unit], capture_output=True,
                              text=True)

    def test_verify_is_clean(self):
        result = self.analyze("verify", "--man=no")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def test_exposure_at_most_1_5(self):
        result = self.analyze("security", "--offline=yes", "--no-pager")
        found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", result.stdout)
        self.assertIsNotNone(found, result.stdout + result.stderr)
        self.assertLessEqual(float(found.group(1)), 1.5, result.stdout)

    def test_notify_dynamic_user_and_the_options_file(self):
        for line in ["Type=notify", "DynamicUser=yes", "/upnp-event-monitor $OPTIONS",
                     "EnvironmentFile=-", "WantedBy=multi-user.target"]:
            with self.subTest(line):
                self.assertIn(line, self.text)


if __name__ == "__main__":
    harness.main()
