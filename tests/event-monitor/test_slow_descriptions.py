# SPDX-License-Identifier: GPL-2.0-or-later
"""Descriptions that come slowly for ever, many at once.

A flood of root devices whose descriptions stream slowly for ever, from one
hostile HTTP server on several ports, and one that creeps along under 4 MiB
on a port of its own. An honest fixture device announced after them must
still print its initial values while the flood goes on; no port of the
hostile server gets more than four of the monitor's connections; the
creeping description is abandoned after 30 s.
"""

import collections
import os
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from hostile_descriptions import HostileDescriptions  # noqa: E402
from monitor_lib import Devices, Monitor  # noqa: E402

HONEST = "uuid:5e1a-slow-honest"
CREEP = "uuid:5e1a-slow-creep"
FLOOD = 200
PORTS = 20
PER_PORT = 4
# Under it, what the creeping description has sent when abandoned.
LIMIT = 4 * 1024 * 1024


def connections_by_port(pid):
    """The process's established TCP connections, by the port they go to."""
    return collections.Counter(int(row[2].split(":")[1], 16) for row in harness.tcp_rows(pid)
                               if row[3] == "01")


class ConnectionWatch:
    """The most connections the process had to each port at once, sampled."""

    def __init__(self, pid):
        self.most = collections.Counter()
        self._pid = pid
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()

    def _sample(self):
        while not self._done.is_set():
            try:
                now = connections_by_port(self._pid)
            except OSError:
                return
            for port, count in now.items():
                self.most[port] = max(self.most[port], count)
            time.sleep(0.01)

    def stop(self):
        self._done.set()
        self._thread.join(5)


class SlowFlood(unittest.TestCase):
    def test_flood_beside_an_honest_device_and_a_creeping_one(self):
        with HostileDescriptions(ports=PORTS + 1) as hostile, Monitor() as monitor:
            monitor.wait_info("New context: 127.0.0.1")
            watch = ConnectionWatch(monitor.proc.pid)
            try:
                hostile.announce(CREEP, "/creep.xml", port=PORTS)
                for number in range(FLOOD):
                    hostile.announce("uuid:5e1a-slow-flood-%03d" % number, "/stream.xml",
                                     port=number % PORTS)
                harness.wait_until(lambda: hostile.open_now("/stream.xml") >= PORTS,
                                   "the flood's GETs")
                with Devices([("probe", HONEST)]):
                    monitor.wait_lines(HONEST, "Probe", "Text", b"initial")
                    # Printed while the flood went on.
                    self.assertGreaterEqual(hostile.open_now("/stream.xml"), PORTS,
                                            monitor.describe())
                # Each port of the flood gets its connections, no more.
                harness.wait_until(lambda: all(watch.most[port] >= PER_PORT
                                               for port in hostile.ports[:PORTS]),
                                   "%d connections to each port of the flood" % PER_PORT)
                warning = "Failed to get the description of %s: %s: took longer than 30 s, " \
                    "abandoned" % (CREEP, hostile.location(CREEP, "/creep.xml", PORTS))
                monitor.wait_for(warning.encode(), stream="stderr")
                (sent, seconds), = harness.wait_until(lambda: hostile.gets("/creep.xml"),
                                                      "the creeping GET's end")
                self.assertLess(sent, LIMIT)
                # Not long before its 30 s were up.
                self.assertGreater(seconds, 28)
            finally:
                watch.stop()
            self.assertLessEqual(max(watch.most[port] for port in hostile.ports), PER_PORT,
                                 watch.most)
            monitor.finish(self, signal.SIGTERM)


if __name__ == "__main__":
    harness.main()
