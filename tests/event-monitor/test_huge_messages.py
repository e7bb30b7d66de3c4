# SPDX-License-Identifier: GPL-2.0-or-later
"""One huge event message: printed whole while the reader reads, and other
devices served meanwhile.

The devices are gena_device.GenaDevice. One sends a single NOTIFY just
under the 4 MiB a request body may have, holding either a hundred and sixty
thousand small properties or a LastChange of four hundred thousand changes;
the other sends one change while the first is being printed. The reader
counts lines as they come, as fast as a pipe gives them.
"""

import os
import re
import signal
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import INITIAL, GenaDevice, huge_last_change, many_properties  # noqa: E402
from monitor_lib import CountingReader, MonitorInto  # noqa: E402

BIG = "uuid:5b1c-huge-message-sender"
OTHER = "uuid:5b1c-huge-message-other"
DROPPED = re.compile(rb"events dropped")


class HugeMessage(unittest.TestCase):
    # (what, monitor options, the message, what its lines hold, how many)
    CASES = [
        ("160,000 properties as JSON", ["--json"], many_properties(160000),
         b'"udn":"' + BIG.encode() + b'"', 160000),
        ("400,000 changes in one LastChange", ["--expand"], huge_last_change(400000),
         b"|a[InstanceID=0]|", 400000),
    ]

    def test_printed_whole_and_others_served_meanwhile(self):
        for what, args, message, mark, count in self.CASES:
            read_end, write_end = os.pipe()
            with self.subTest(what), GenaDevice(BIG, timeout=300) as big, \
                    GenaDevice(OTHER, timeout=300) as other, \
                    MonitorInto(write_end, args=args) as monitor:
                os.close(write_end)
                reader = CountingReader(read_end, [BIG.encode(), OTHER.encode(), mark,
                                                   b"while the big one prints"])
                reader.wait(BIG.encode(), len(INITIAL), "initial values")
                reader.wait(OTHER.encode(), len(INITIAL), "initial values")
                before = reader.counts[mark]
                # Answered once the last line is queued: under the sanitizers
                # that takes longer than a device would wait for a small one.
                big.notify_timeout = harness.DEADLINE
                statuses = []
                sender = threading.Thread(target=lambda: statuses.extend(
                    big.send_properties(message)))
                sender.start()
                # Once printing has begun, the other device's change.
                reader.wait(mark, before + 1, "the first line")
                other.set("Text", "while the big one prints")
                reader.wait(b"while the big one prints", 1, "the other device's change")
                reader.wait(mark, before + count, "the whole message")
                sender.join(harness.DEADLINE)
                self.assertEqual(statuses, [200])
                monitor.signal(signal.SIGTERM)
                self.assertEqual(monitor.wait(), 0, monitor.describe())
                reader.close()
                self.assertEqual(reader.counts[mark] - before, count)
                self.assertEqual(DROPPED.findall(monitor.stderr), [])
                self.assertEqual(harness.sanitizer_reports(monitor.stderr), [])


if __name__ == "__main__":
    harness.main()
