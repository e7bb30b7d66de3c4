# SPDX-License-Identifier: GPL-2.0-or-later
"""A standard error that nobody reads, while warnings flow.

hostile_descriptions.HostileDescriptions announces root devices whose
descriptions answer 404, each a warning on the monitor's standard error
(their UDNs long, so that a few hundred fill the pipe and the queue many
times over); an honest fixture device beside them changes its values.
"""

import fcntl
import os
import re
import signal
import subprocess
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from hostile_descriptions import HostileDescriptions  # noqa: E402
from monitor_lib import Devices, Monitor, sync  # noqa: E402

HONEST = "uuid:5b1e-stderr-honest"
MISSING = "/missing.xml"
UDN_LENGTH = 8 * 1024
# Each warning names the UDN twice (itself and in the address): a little
# over 16 KiB, and 4 MiB of them all told.
ANNOUNCEMENTS = 4 * 1024 * 1024 // (2 * UDN_LENGTH)
QUEUE_LIMIT = 1024 * 1024
F_GETPIPE_SZ = 1032
DROPPED = re.compile(rb"^upnp-event-monitor: (\d+) messages dropped: "
                     rb"standard error was not read$", re.M)
WARNING = re.compile(rb"^\(upnp-event-monitor:\d+\): upnp-event-monitor-WARNING \*\*: [\d:.]+: "
                     rb"Failed to get the description of (uuid:5b1e-stderr-[^:]+): "
                     rb"http://[^/]+/missing\.xml\?(\S+): .*$", re.M)


class StuckStderrMonitor(Monitor):
    """The monitor with its standard error on a pipe that no one reads
    until resume(); its standard output is read as it comes."""

    def __init__(self):
        self.argv = [harness.built("src/event-monitor/upnp-event-monitor")]
        self.name = "upnp-event-monitor"
        read_end, write_end = os.pipe()
        self._pipe = os.fdopen(read_end, "rb")
        self.proc = subprocess.Popen(
            self.argv, env=dict(os.environ, G_MESSAGES_DEBUG="all"),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=write_end)
        os.close(write_end)
        self._idle = open(os.devnull, "rb")
        self._out = harness._Stream(self.proc.stdout)
        self._err = harness._Stream(self._idle)

    def waiting_in_pipe(self):
        """How many bytes of standard error the pipe holds, and its size."""
        held = fcntl.ioctl(self._pipe, termios.FIONREAD, b"\0" * 4)
        return int.from_bytes(held, sys.byteorder), fcntl.fcntl(self._pipe, F_GETPIPE_SZ)

    def resume(self):
        self._err = harness._Stream(self._pipe)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._out.join(5)
        self._err.join(5)
        for pipe in (self.proc.stdin, self.proc.stdout, self._pipe, self._idle):
            pipe.close()


class StuckStderr(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devices = Devices([("probe", HONEST)])
        cls.hostile = HostileDescriptions()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.devices.stop()
        finally:
            cls.hostile.stop()

    def flooded(self, name):
        """A monitor, once warnings far beyond its pipe and queue have
        flowed; the run goes on."""
        self.began = self.devices.mark()
        monitor = StuckStderrMonitor()
        self.addCleanup(monitor.stop)
        sync(self.devices, monitor)
        fetched = len(self.hostile.gets(MISSING))
        for number in range(ANNOUNCEMENTS):
            label = "uuid:5b1e-stderr-%s-%04d-" % (name, number)
            self.hostile.announce(label + "x" * (UDN_LENGTH - len(label)), MISSING)
            # One at a time, so that no announcement is lost on the way;
            # a monitor stuck in a write fetches no more.
            harness.wait_until(lambda: len(self.hostile.gets(MISSING)) > fetched + number,
                               "the description fetch %d" % number)
        held, size = monitor.waiting_in_pipe()
        self.assertGreater(held, size // 2, "standard error's pipe is full")
        # Its changes are printed while standard error is stuck.
        sync(self.devices, monitor)
        return monitor

    def end(self, monitor):
        """SIGTERM ends the run in order, within its grace and a margin."""
        mark = self.devices.mark()
        monitor.signal(signal.SIGTERM)
        self.assertEqual(monitor.wait(timeout=10), 0, monitor.describe())
        subscribed = {p for _, _, p in self.devices.requests("SUBSCRIBE", self.began)}
        self.assertEqual({p for _, _, p in self.devices.requests("UNSUBSCRIBE", mark)},
                         subscribed)

    def test_sigterm_while_no_one_reads(self):
        self.end(self.flooded("stuck"))

    def test_a_reader_that_starts_is_told_what_was_dropped(self):
        monitor = self.flooded("read")
        monitor.resume()
        count = monitor.wait_for(DROPPED, stream="stderr")
        self.assertGreater(int(count.group(1)), 0)
        # What the pipe and the queue held comes first, whole lines only.
        self.assertLess(count.start(), 64 * 1024 + QUEUE_LIMIT + 64 * 1024)
        warnings = WARNING.findall(monitor.stderr)
        self.assertTrue(warnings, monitor.describe())
        for udn, described in warnings:
            self.assertEqual((len(udn), described), (UDN_LENGTH, udn))
        self.end(monitor)
        # One gap, told once.
        self.assertEqual(len(DROPPED.findall(monitor.stderr)), 1, monitor.describe())
        self.assertEqual(harness.sanitizer_reports(monitor.stderr), [])


if __name__ == "__main__":
    harness.main()
