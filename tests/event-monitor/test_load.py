# SPDX-License-Identifier: GPL-2.0-or-later
"""Printing keeps pace with devices that send as fast as they can.

Eight fixture devices, each a process of its own, flood the monitor at once:
each sends its next event message as soon as the last one is answered, and
notes when each answer came. Every value answered is printed, once, and no
later than 1 s after its answer: past the monitor's ceiling the devices
wait for their answers, and nothing piles up unseen.
"""

import datetime
import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import TIMESTAMP, Devices, Monitor, SsdpWatch, service_id, sync  # noqa: E402

DEVICES = 8
SECONDS = 4
LINE = re.compile(rb"^(" + TIMESTAMP + rb")\|([^|\n]*)\|" + re.escape(
    service_id("Probe").encode()) + rb"\|Text\|(\d+) \d+$", re.M)


def epoch_us(stamp):
    when = datetime.datetime.fromisoformat(re.sub(r"Z$", "+00:00", stamp.decode()))
    return int(when.timestamp()) * 1000000 + when.microsecond


class EightDevicesFlooding(unittest.TestCase):
    def test_every_value_printed_within_a_second_of_its_answer(self):
        ssdp = SsdpWatch(["127.0.0.1"])
        fleet = [Devices([("probe", "uuid:5a0d-monitor-load-%d" % i)], settle=False, ssdp=ssdp)
                 for i in range(DEVICES)]
        try:
            for devices in fleet:
                devices.settle()
            with Monitor(debug=False, tz="UTC") as monitor:
                for devices in fleet:
                    sync(devices, monitor)
                for devices in fleet:
                    devices.process.send("flood-answered 0 %s Text %d" % (
                        service_id("Probe"), SECONDS))
                answered = {}  # (UDN, value's sequence) -> realtime µs of its answer
                for devices in fleet:
                    devices.process.wait_for(re.compile(rb"^answers( \d+:\d+)*$", re.M),
                                             timeout=SECONDS + harness.DEADLINE)
                    line = re.search(rb"^answers((?: \d+:\d+)*)$", devices.process.stdout,
                                     re.M).group(1)
                    pairs = [item.split(b":") for item in line.split()]
                    self.assertEqual({status for _, status in pairs}, {b"200"})
                    answered.update({(devices.udn(0), n): int(at)
                                     for n, (at, _) in enumerate(pairs)})
                # Enough to keep a single-threaded monitor busy throughout.
                self.assertGreater(len(answered), DEVICES * 100)
                harness.wait_until(lambda: len(LINE.findall(monitor.stdout)) >= len(answered),
                                   "%d flood lines" % len(answered))
                lines = [((udn.decode(), int(n)), epoch_us(stamp))
                         for stamp, udn, n in LINE.findall(monitor.stdout)]
                self.assertEqual(sorted(key for key, _ in lines), sorted(answered))
                late = [(key, (at - answered[key]) / 1e6) for key, at in lines
                        if at > answered[key] + 1000000]
                self.assertEqual(late[:10], [], "%d of %d late" % (len(late), len(lines)))
                monitor.finish(self, signal.SIGTERM)
        finally:
            for devices in fleet:
                devices.stop()
            ssdp.close()


if __name__ == "__main__":
    harness.main()
