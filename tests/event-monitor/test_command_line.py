# SPDX-License-Identifier: GPL-2.0-or-later
"""The command line of upnp-event-monitor: its help, and what it refuses.

Neither --help nor a refused command line starts anything: the monitor
prints and exits before it looks at the network.
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import Monitor  # noqa: E402


class Help(unittest.TestCase):
    def test_help_describes_options_format_examples_and_statuses(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag), Monitor(args=[flag]) as monitor:
                self.assertEqual(monitor.wait(), 0, monitor.describe())
                text = monitor.stdout.decode()
                self.assertRegex(text, r"^Usage:\n  upnp-event-monitor \[OPTION")
                for option in ("-j, --json", "-u, --udn=UDN", "-s, --service=ID_OR_TYPE",
                               "--embedded", "-x, --expand", "-e, --interface=INTERFACE",
                               "-4, --ipv4", "-6, --ipv6", "-v, --verbose", "--version"):
                    self.assertIn(option, text)
                self.assertIn("TIME|UDN|SERVICE_ID|VARIABLE|VALUE", text)
                self.assertRegex(text, r"Examples:\n(  upnp-event-monitor .*\n)+")
                self.assertRegex(text, r"Exit status:\n  0 .*\n  1 .*\n  3 .*\n  141 .*\n  255 ")
                self.assertEqual(monitor.stderr, b"")
                # Every line fits a terminal of 80 columns.
                self.assertEqual([line for line in text.splitlines() if len(line) > 80], [])

    def test_version(self):
        with Monitor(args=["--version"]) as monitor:
            self.assertEqual(monitor.wait(), 0, monitor.describe())
            self.assertEqual(monitor.stdout.decode(), "upnp-event-monitor %s\n" % harness.VERSION)
            self.assertEqual(monitor.stderr, b"")


class RefusedCommandLines(unittest.TestCase):
    # (command line, the reason given as a pattern). GLib words its own
    # reasons (and translates them), but names the option.
    CASES = [
        (["--no-such-option"], r".*--no-such-option.*"),
        (["-q"], r".*-q.*"),
        (["--udn"], r".*--udn.*"),
        (["--json", "-e"], r".*-e.*"),
        (["--udn="], re.escape("Empty value for --udn")),
        (["-s", ""], re.escape("Empty value for --service")),
        (["--json", "--interface="], re.escape("Empty value for --interface")),
        (["-4", "-6"], re.escape("-4 and -6 exclude each other")),
        (["--ipv6", "-e", "lo", "--ipv4"], re.escape("-4 and -6 exclude each other")),
    ]

    def test_one_line_on_standard_error_and_status_255(self):
        for args, reason in self.CASES:
            # With every log message on: nothing else is said.
            with self.subTest(args=args), Monitor(args=args, debug=True) as monitor:
                self.assertEqual(monitor.wait(), 255, monitor.describe())
                self.assertEqual(monitor.stdout, b"")
                self.assertRegex(monitor.stderr.decode(),
                                 r"^upnp-event-monitor: option parsing failed: %s\. Try --help\n\Z"
                                 % reason)
                self.assertEqual(harness.sanitizer_reports(monitor.stderr), [])


if __name__ == "__main__":
    harness.main()
