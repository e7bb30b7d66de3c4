# SPDX-License-Identifier: GPL-2.0-or-later
"""upnp-event-monitor beside a device on libupnp, which writes each value of
its event messages between the tags exactly as its caller gives it.

A caller that does not escape its values ("Tom & Jerry <live>") makes the
message not well-formed: the monitor prints what could be read, and says so
once for the service, naming the device. A caller that escapes its values
is printed as meant.
"""

import base64
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import DESCRIPTION, FRIENDLY_NAME, SERVICE_ID  # noqa: E402
from monitor_lib import DATA_DIR, Monitor, end_all  # noqa: E402

UDN = "uuid:6a3f-monitor-libupnp"
DEVICE_SIDE, MONITOR_SIDE = "qm-lu", "qm-lm"
NOT_WELL_FORMED = ("An event message of %s of %s (%s) is not well-formed XML: its values are "
                   "printed as far as they could be read" % (SERVICE_ID, FRIENDLY_NAME, UDN))


def values_of(monitor, variable):
    prefix = ("|%s|%s|%s|" % (UDN, SERVICE_ID, variable)).encode()
    return [line.split(prefix, 1)[1].decode(errors="replace")
            for line in monitor.stdout.split(b"\n") if prefix in line]


class BesideLibupnp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="monitor-libupnp-")
        with open(os.path.join(cls.folder, "description.xml"), "w") as out:
            out.write(DESCRIPTION % UDN)
        shutil.copy(os.path.join(DATA_DIR, "probe-scpd.xml"),
                    os.path.join(cls.folder, "scpd.xml"))
        # libupnp takes no loopback interface: a veth pair of this namespace.
        harness.add_veth(DEVICE_SIDE, "10.81.0.1/24", MONITOR_SIDE, "10.81.0.2/24")
        # Multicast between two ends in one namespace; no IPv6, whose
        # addresses are not usable until their duplicate detection is done.
        for side in (DEVICE_SIDE, MONITOR_SIDE):
            for path, value in (("ipv4/conf/%s/accept_local", "1"),
                                ("ipv4/conf/%s/rp_filter", "0"),
                                ("ipv6/conf/%s/disable_ipv6", "1")):
                with open("/proc/sys/net/" + path % side, "w") as out:
                    out.write(value)
        cls.device = harness.Process([harness.built("tests/event-monitor/libupnp-device"),
                                      DEVICE_SIDE, cls.folder], leak_check=False,
                                     name="libupnp-device")
        cls.device.wait_for(b"ready http://")
        cls.monitor = Monitor(args=["-e", MONITOR_SIDE], debug=False, tz="UTC")
        harness.wait_until(lambda: values_of(cls.monitor, "Count") == ["0"],
                           "the initial values\n" + cls.monitor.describe()
                           + "\n" + cls.device.describe())
        cls.sent = 0

    @classmethod
    def tearDownClass(cls):
        try:
            end_all([cls.monitor], cls.device)
        finally:
            shutil.rmtree(cls.folder, ignore_errors=True)

    def send(self, variable, text):
        self.device.send("\t".join(["notify", variable, base64.b64encode(text.encode()).decode()]))

    def notify(self, text):
        """A message of Text, then one of Count, which it waits for; gives
        the Text as printed."""
        BesideLibupnp.sent += 1
        count = str(BesideLibupnp.sent)
        self.send("Text", text)
        self.send("Count", count)
        harness.wait_until(lambda: count in values_of(self.monitor, "Count"),
                           "Count " + count + "\n" + self.monitor.describe())
        return values_of(self.monitor, "Text")[-1]

    def test_unescaped_values_printed_as_read_and_said_once(self):
        # (sent, as the parser reads it: the bare "&" is dropped, "<live>"
        # an element of its own, left out of the text of Text)
        for text, read in [("Tom & Jerry <live>", "Tom  Jerry "), ("a <& b", "a  b")]:
            with self.subTest(text):
                self.assertEqual(self.notify(text), read)
        self.assertEqual(self.monitor.warnings(), [NOT_WELL_FORMED], self.monitor.describe())

    def test_escaped_values_printed_as_meant(self):
        self.assertEqual(self.notify("Tom &amp; Jerry &lt;live&gt;"), "Tom & Jerry <live>")


if __name__ == "__main__":
    harness.main()
