# SPDX-License-Identifier: GPL-2.0-or-later
"""What the monitor tells systemd, without systemd: READY=1 and STOPPING=1
on the socket of NOTIFY_SOCKET, and the priority of each line of standard
error ("<4>" a warning, "<6>" a note) when JOURNAL_STREAM names standard
error, as it does when systemd connects it to the journal."""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import Devices, Monitor, sync  # noqa: E402

UDN = "uuid:5d0c3a4e-service-protocols"
MONITOR = harness.built("src/event-monitor/upnp-event-monitor")


class Notify(unittest.TestCase):
    def test_ready_then_stopping(self):
        folder = tempfile.mkdtemp(prefix="monitor-notify-")
        path = os.path.join(folder, "notify")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        listener.bind(path)
        listener.settimeout(harness.DEADLINE)
        monitor = Monitor(["-e", "lo"], debug=False, env={"NOTIFY_SOCKET": path})
        try:
            self.assertEqual(listener.recv(4096), b"READY=1")
            monitor.signal(signal.SIGTERM)
            self.assertEqual(listener.recv(4096), b"STOPPING=1")
            self.assertEqual(monitor.wait(), 0, monitor.describe())
        finally:
            monitor.stop()
            listener.close()


class JournalStream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devices = Devices([("probe", UDN)])

    @classmethod
    def tearDownClass(cls):
        cls.devices.stop()

    def run_monitor(self, matching):
        """The monitor's standard error, a stream socket as the journal's is,
        with JOURNAL_STREAM naming it or not."""
        ours, theirs = socket.socketpair()
        status = os.fstat(theirs.fileno())
        stream = "%d:%d" % (status.st_dev, status.st_ino + (0 if matching else 1))
        env = dict(os.environ, JOURNAL_STREAM=stream, G_MESSAGES_DEBUG="upnp-event-monitor")
        # The device's unreadable services give warnings, its services
        # notes; the missing interface a line of the monitor's own.
        proc = subprocess.Popen([MONITOR, "-e", "lo", "-e", "missing0"], env=env,
                                stdout=subprocess.PIPE, stderr=theirs, stdin=subprocess.DEVNULL)
        theirs.close()
        chunks = []
        reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: ours.recv(65536),
                                                                    b"")))
        reader.start()
        lines = threading.Thread(target=proc.stdout.read)
        lines.start()
        try:
            harness.wait_until(lambda: b"Failed to introspect" in b"".join(chunks) and
                               self.devices.set(0, "Probe", "Text", "x") is None and
                               b"Subscribing to" in b"".join(chunks), "the warnings and notes")
        finally:
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(harness.DEADLINE), 0)
            reader.join(harness.DEADLINE)
            lines.join(harness.DEADLINE)
            ours.close()
            proc.stdout.close()
        return b"".join(chunks).decode(errors="replace")

    def test_each_line_with_its_priority(self):
        text = self.run_monitor(matching=True)
        lines = text.splitlines()
        self.assertEqual([line for line in lines if not re.match(r"<[0-7]>", line)], [], text)
        for priority, pattern in [
                ("<4>", r"WARNING \*\*: .*Failed to introspect service proxy"),
                ("<4>", r"upnp-event-monitor: no network interface named 'missing0'"),
                ("<6>", r"INFO: .*Subscribing to"),
                # The parser's complaint of the garbled description, whose
                # every line is an entry of its own.
                ("<4>", r"garbled-scpd\.xml:\d+: parser error")]:
            with self.subTest(pattern):
                self.assertTrue(any(re.match(re.escape(priority) + ".*" + pattern, line)
                                    for line in lines), text)

    def test_no_prefix_where_the_stream_is_another(self):
        text = self.run_monitor(matching=False)
        self.assertIn("upnp-event-monitor: no network interface named 'missing0'", text)
        self.assertIsNone(re.search(r"^<\d>", text, re.M), text)


if __name__ == "__main__":
    harness.main()
