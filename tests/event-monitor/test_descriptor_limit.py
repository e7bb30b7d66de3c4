# SPDX-License-Identifier: GPL-2.0-or-later
"""The monitor at its limit of open files.

Every connection to the event server holds a descriptor. Under
`ulimit -n 256`, with 1,000 idle connections held open to the event port
and 2,000 announcements whose descriptions never answer, the server keeps
connections up to a cap below the limit, closing the one idle longest past
it. Where descriptors run out all the same (here its parent has left most of
them open in it), it says so once, keeps trying, and says when it accepts
again. A fixture device's changes are printed during the attack and after.
"""

import os
import re
import resource
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from hostile_descriptions import HostileDescriptions  # noqa: E402
from monitor_lib import Devices, IdleConnections, Monitor, listening_port, sync  # noqa: E402

UDN = "uuid:5d2e-monitor-descriptors"
FILES = 256
ATTACKERS = 1000
ANNOUNCEMENTS = 2000
SHORT = re.compile(rb"Event server \S+ cannot accept connections: too many open files; "
                   rb"trying again every 200 ms$", re.M)
AGAIN = re.compile(rb"Event server \S+ accepting connections again$", re.M)


def under_limit(files, inherited=0):
    """A prefix that starts the monitor with that limit of open files, and
    that many descriptors open in it already (as a careless parent leaves
    them)."""
    script = ('ulimit -n %d; for i in $(seq %d); do exec {fd}</dev/null; done; exec "$@"'
              % (files, inherited))
    return ["bash", "-c", script, "bash"]


def open_files(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class DescriptorLimit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The attackers' side needs more than 1,000 descriptors of its own.
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        cls.rounds = 0

    def printed_now(self, devices, monitor, what):
        """A new value of the device's, printed within a generous deadline."""
        DescriptorLimit.rounds += 1
        value = "%s-%d" % (what, DescriptorLimit.rounds)
        devices.set(0, "Probe", "Text", value)
        if not monitor.seen(lambda _: monitor.events(UDN, "Probe", "Text", value.encode()),
                            harness.DEADLINE):
            self.fail("%s was never printed; the monitor has %d files open\n%s" % (
                value, open_files(monitor.proc.pid), monitor.describe()))

    def test_events_go_on_at_the_limit_of_open_files(self):
        # (what, descriptors left open in the monitor, whether it runs short)
        cases = [
            ("the cap keeps a reserve", 0, False),
            ("most descriptors taken already", 180, True),
        ]
        for what, inherited, runs_short in cases:
            with self.subTest(what), Devices([("probe", UDN)]) as devices, \
                    HostileDescriptions() as descriptions:
                monitor = Monitor(prefix=under_limit(FILES, inherited), tz="UTC")
                try:
                    self.attack(devices, monitor, descriptions, runs_short)
                finally:
                    monitor.stop()

    def attack(self, devices, monitor, descriptions, runs_short):
        sync(devices, monitor)
        for number in range(ANNOUNCEMENTS):
            descriptions.announce("uuid:unanswered-%d" % number, "/unanswered.xml")
        harness.wait_until(lambda: descriptions.open_now("/unanswered.xml"),
                           "the first description fetch")
        idle = IdleConnections(listening_port(monitor.proc.pid), ATTACKERS)
        try:
            self.printed_now(devices, monitor, "during")
            harness.wait_until(lambda: len(idle.closed()) >= ATTACKERS - FILES,
                               "the monitor to close the connections past its cap")
            for _ in range(2):
                self.printed_now(devices, monitor, "during")
            # The first ones made, idle longest, are the ones closed.
            closed = sorted(idle.closed())
            self.assertEqual(closed, list(range(len(closed))))
            self.assertLess(len(closed), ATTACKERS)
        finally:
            idle.close()
        for _ in range(3):
            self.printed_now(devices, monitor, "after")
        if runs_short:
            monitor.wait_for(AGAIN, stream="stderr")
        stderr = monitor.stderr
        self.assertEqual((len(SHORT.findall(stderr)), len(AGAIN.findall(stderr))),
                         (1, 1) if runs_short else (0, 0), monitor.describe())
        monitor.finish(self, signal.SIGTERM)

    def test_soft_limit_of_open_files_is_raised_to_the_hard_one(self):
        monitor = Monitor(prefix=["prlimit", "--nofile=256:1024", "--"])
        try:
            monitor.wait_signal_handlers()
            with open("/proc/%d/limits" % monitor.proc.pid) as limits:
                line = next(line for line in limits if line.startswith("Max open files"))
            self.assertEqual(line.split()[3:5], ["1024", "1024"])
        finally:
            monitor.stop()


if __name__ == "__main__":
    harness.main()
