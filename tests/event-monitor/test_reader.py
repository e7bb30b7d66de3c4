# SPDX-License-Identifier: GPL-2.0-or-later
"""The reader of upnp-event-monitor's standard output: one that pauses, one
that stalls the exit, one that goes away, and one that cannot take anything.

The device is gena_device.GenaDevice, which notes how each of its event
messages was answered and every UNSUBSCRIBE.
"""

import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import INITIAL, GenaDevice  # noqa: E402
from monitor_lib import MonitorInto  # noqa: E402

MONITOR = harness.built("src/event-monitor/upnp-event-monitor")
# Far more than a pipe (64 KiB) and the monitor's queue (16 MiB) hold.
BIG_VALUES = 400
BIG_SIZE = 64 * 1024
DROPPED = re.compile(rb"^upnp-event-monitor: (\d+) events dropped: "
                     rb"standard output was not read$", re.M)
FELL_BEHIND = re.compile(rb"^upnp-event-monitor: (\d+) events dropped: "
                         rb"standard output fell behind$", re.M)


def big_value(number):
    label = "big-%04d:" % number
    return label + "x" * (BIG_SIZE - len(label))


class PausedMonitor(MonitorInto):
    """The monitor writing into a pipe that no one reads until resume()."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self._read_end = os.fdopen(read_end, "rb")
        super().__init__(write_end)
        os.close(write_end)

    def read_to_end(self):
        """What the pipe holds, once the monitor has exited."""
        return self._read_end.read()

    def resume(self):
        self._out = harness._Stream(self._read_end)

    def take(self, size):
        """Reads that much, then pauses again."""
        taken = 0
        while taken < size:
            taken += len(os.read(self._read_end.fileno(), size - taken))

    def leave(self):
        """The reader goes away without reading."""
        self._read_end.close()

    def stop(self):
        super().stop()
        if not self._read_end.closed:
            self._read_end.close()


def wait_subscribed(device):
    """Until the first event message (the initial values) has been answered."""
    harness.wait_until(lambda: [d for _, d in device.entries("NOTIFY") if d[2] == 200],
                       "the first event message answered")


def answers(device, since):
    """(seconds, status) of each event message sent after since."""
    return [(when, detail[2]) for when, detail in device.entries("NOTIFY") if when >= since]


class PausedReader(unittest.TestCase):
    def fill(self, device):
        """Sends the big values; checks each was answered at once, and in full."""
        began = time.monotonic()
        for number in range(BIG_VALUES):
            sent = time.monotonic()
            device.set("Text", big_value(number))
            # Each answer before the next is sent: the monitor's loop goes on.
            self.assertLess(time.monotonic() - sent, 5, "event message %d" % number)
        statuses = [status for _, status in answers(device, began)]
        self.assertEqual(statuses, [200] * BIG_VALUES)

    def test_events_beyond_the_queue_are_counted_once_it_drains(self):
        udn = "uuid:9e2f-reader-paused"
        with GenaDevice(udn) as device, PausedMonitor() as monitor:
            wait_subscribed(device)
            self.fill(device)
            self.assertEqual(DROPPED.findall(monitor.stderr), [])
            monitor.resume()
            monitor.wait_for(DROPPED, stream="stderr")
            (dropped,), = [DROPPED.findall(monitor.stderr)]
            # The first values filled the pipe and the queue; the rest went.
            printed = re.findall(rb"\|Text\|big-(\d{4}):x+$", monitor.stdout, re.M)
            self.assertEqual([int(n) for n in printed], list(range(len(printed))))
            self.assertGreater(len(printed), 16 * 1024 * 1024 // (BIG_SIZE + 200))
            self.assertEqual(int(dropped) + len(printed), BIG_VALUES)
            # Printing goes on, and the count is told once.
            device.set("Text", "after the pause")
            monitor.wait_for(b"|Text|after the pause\n")
            self.assertEqual(len(DROPPED.findall(monitor.stderr)), 1, monitor.describe())
            sid, = device.live_sids()
            monitor.signal(signal.SIGTERM)
            self.assertEqual(monitor.wait(), 0, monitor.describe())
            self.assertEqual([s for _, s in device.entries("UNSUBSCRIBE")], [sid])

    def test_a_reader_that_reads_a_little_and_stops_again_fell_behind(self):
        udn = "uuid:9e2f-reader-behind"
        with GenaDevice(udn) as device, PausedMonitor() as monitor:
            wait_subscribed(device)
            self.fill(device)
            # A megabyte taken while the queue is full, then nothing again.
            monitor.take(1024 * 1024)
            later = 64
            for number in range(BIG_VALUES, BIG_VALUES + later):
                sent = time.monotonic()
                device.set("Text", big_value(number))
                # A message waits for the reader, but not for ever.
                self.assertLess(time.monotonic() - sent, 5, "event message %d" % number)
            monitor.resume()
            monitor.wait_for(FELL_BEHIND, stream="stderr")
            device.set("Text", "after the pause")
            monitor.wait_for(b"|Text|after the pause\n")
            (not_read,), = [DROPPED.findall(monitor.stderr)]
            (behind,), = [FELL_BEHIND.findall(monitor.stderr)]
            printed = re.findall(rb"\|Text\|big-(\d{4}):x+$", monitor.stdout, re.M)
            self.assertGreater(int(behind), 0)
            # Every value is printed or counted once; the first megabyte of
            # the pipe went to the first read.
            taken_whole = len(printed) + int(not_read) + int(behind)
            self.assertLessEqual(taken_whole, BIG_VALUES + later)
            self.assertGreaterEqual(taken_whole, BIG_VALUES + later - (1024 * 1024) // BIG_SIZE - 2)
            monitor.signal(signal.SIGTERM)
            self.assertEqual(monitor.wait(), 0, monitor.describe())

    def test_a_stalled_reader_does_not_hold_the_exit(self):
        # SIGTERM while the pipe and the queue are full and no one reads.
        udn = "uuid:9e2f-reader-stalled"
        with GenaDevice(udn) as device, PausedMonitor() as monitor:
            wait_subscribed(device)
            self.fill(device)
            sid, = device.live_sids()
            monitor.signal(signal.SIGTERM)
            self.assertEqual(monitor.wait(), 0, monitor.describe())
            self.assertEqual([s for _, s in device.entries("UNSUBSCRIBE")], [sid])
            # Everything the reader did not take whole is counted, the line
            # cut off by the exit too.
            taken = len(re.findall(rb"\|Text\|big-\d{4}:x+\n", monitor.read_to_end()))
            (dropped,), = [DROPPED.findall(monitor.stderr)]
            self.assertEqual(int(dropped) + taken, BIG_VALUES)
            self.assertEqual(harness.sanitizer_reports(monitor.stderr), [])

    def test_a_reader_that_leaves_after_a_pause(self):
        # Events were dropped while it paused; once it has gone, nothing is said.
        udn = "uuid:9e2f-reader-left"
        with GenaDevice(udn) as device, PausedMonitor() as monitor:
            wait_subscribed(device)
            self.fill(device)
            sid, = device.live_sids()
            monitor.leave()
            self.assertEqual(monitor.wait(), 141, monitor.describe())
            self.assertEqual(monitor.stderr, b"")
            self.assertEqual([s for _, s in device.entries("UNSUBSCRIBE")], [sid])


class ReaderGone(unittest.TestCase):
    # (what, the monitor in a shell command line, its status, what it says)
    CASES = [
        ("| head -n1", '"$0" | head -n1; exit "${PIPESTATUS[0]}"', 141, b""),
        ("> /dev/full", '"$0" > /dev/full', 1,
         b"upnp-event-monitor: cannot write events: No space left on device\n"),
    ]

    def test_unsubscribes_and_exits_with_its_status(self):
        for number, (what, command, status, said) in enumerate(self.CASES):
            udn = "uuid:9e2f-reader-gone-%d" % number
            with self.subTest(what), GenaDevice(udn) as device, harness.Process(
                    ["bash", "-c", command, MONITOR], env={"G_MESSAGES_DEBUG": ""},
                    name="shell") as shell:
                wait_subscribed(device)
                # The first lines may all fit in the pipe before head has
                # gone: the next change finds it gone.
                changes = iter(range(1000))
                harness.wait_until(
                    lambda: not shell.running() or device.set("Text", "change %d" % next(changes)),
                    "the monitor to exit", interval=0.2)
                self.assertEqual(shell.wait(), status, shell.describe())
                self.assertEqual(shell.stderr, said)
                self.assertEqual(len(device.entries("UNSUBSCRIBE")), 1, device.log)
                self.assertEqual(device.live_sids(), [])
                if status == 141:
                    self.assertRegex(shell.stdout, rb"^[^|\n]+\|%s\|[^|\n]+\|(%s)\|[^\n]*\n\Z"
                                     % (re.escape(udn.encode()),
                                        b"|".join(v.encode() for v in INITIAL)))


if __name__ == "__main__":
    harness.main()
