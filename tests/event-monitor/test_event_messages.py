# SPDX-License-Identifier: GPL-2.0-or-later
"""What an event message gives: every property, in order, and LastChange opened up.

The device is gena_device.GenaDevice, which sends any property set: variables
that its service description (the probe service of data/) does not declare,
several in one message, LastChange documents of AVTransport and
RenderingControl, and values that are no such document; and bodies as a
careless device sends them: raw NUL bytes, or a value not escaped.
"""

import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import INITIAL, SERVICE_ID, GenaDevice, property_set_of  # noqa: E402
from monitor_lib import JsonMonitor, Monitor  # noqa: E402

UDN = "uuid:7e2a-monitor-event-messages"

# Two instances, channels, an attribute after val, and an element without val.
LAST_CHANGE = (
    '<Event xmlns="urn:schemas-upnp-org:metadata-1-0/RCS/">'
    '<InstanceID val="0">'
    '<Volume channel="Master" val="57"/><Volume channel="LF" val="40"/>'
    '<Mute val="0" channel="Master"/><PresetNameList val="FactoryDefaults"/>'
    '</InstanceID>'
    '<InstanceID val="1"><Volume channel="Master" val="12" extra="a&amp;b"/>'
    '<Loudness channel="Master"/></InstanceID>'
    '</Event>')

# (variable as printed, value) of LAST_CHANGE expanded, in document order.
EXPANDED = [
    ("Volume[InstanceID=0,channel=Master]", "57"),
    ("Volume[InstanceID=0,channel=LF]", "40"),
    ("Mute[InstanceID=0,channel=Master]", "0"),
    ("PresetNameList[InstanceID=0]", "FactoryDefaults"),
    ("Volume[InstanceID=1,channel=Master,extra=a&b]", "12"),
    ("Loudness[InstanceID=1,channel=Master]", ""),
]

# The ContentDirectory's LastChange, as Rygel sends it.
CONTENT_DIRECTORY_CHANGE = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<StateEvent xmlns="urn:schemas-upnp-org:av:cds-event" '
    'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
    'xsi:schemaLocation="urn:schemas-upnp-org:av:cds-event '
    'http://www.upnp.org/schemas/av/cds-event.xsd">'
    '<objAdd updateID="21" objID="/a" stUpdate="0" objParentID="0" '
    'objClass="object.item.audioItem"/></StateEvent>')

# LastChange values that are not an <Event> document of InstanceIDs.
NOT_EVENT_DOCUMENTS = [
    ("plain text", "not a document"),
    ("another root", '<Other><InstanceID val="0"><Volume val="1"/></InstanceID></Other>'),
    ("InstanceID without val", '<Event><InstanceID><Volume val="1"/></InstanceID></Event>'),
    ("cut off", '<Event><InstanceID val="0"><Volume val="1"/>'),
]


def lines_of(monitor):
    """(variable, value) of each event line of the service, in order."""
    pattern = re.compile(rb"^[^|\n]+\|" + re.escape(("%s|%s|" % (UDN, SERVICE_ID)).encode())
                         + rb"([^|\n]*)\|(.*)$", re.M)
    return [(v.decode(), value.decode()) for v, value in pattern.findall(monitor.stdout)]


class Subscribed:
    """A device and a monitor whose subscription has printed its initial values."""

    def start(self, monitor):
        self.device = GenaDevice(UDN, timeout=300)
        self.monitor = monitor
        harness.wait_until(lambda: set(INITIAL.items()) <= set(lines_of(self.monitor)),
                           "the initial values\n" + self.monitor.describe())

    def stop(self):
        self.monitor.stop()
        self.device.stop()

    def send(self, properties):
        """One event message; waits until the marker behind it is printed."""
        return self.send_body(property_set_of(properties))

    def send_body(self, body):
        """One event message of this body; waits until the marker behind it is printed."""
        self.marker = getattr(self, "marker", 0) + 1
        marker = ("Text", "marker-%d" % self.marker)
        statuses = self.device.send_body(body)
        self.device.send_properties([marker])
        harness.wait_until(lambda: marker in lines_of(self.monitor), "the marker\n"
                           + self.monitor.describe())
        return statuses

    def printed_since(self, before):
        return [line for line in lines_of(self.monitor)[before:]
                if not line[1].startswith("marker-")]


class OneMonitor(unittest.TestCase):
    """A class of tests beside one subscribed monitor."""

    @classmethod
    def setUpClass(cls):
        cls.subject = Subscribed()
        cls.subject.start(Monitor(tz="UTC"))

    @classmethod
    def tearDownClass(cls):
        cls.subject.stop()


class EveryProperty(OneMonitor):
    def test_every_property_in_document_order(self):
        before = len(lines_of(self.subject.monitor))
        sent = [("Count", "1"), ("Undeclared", "u1"), ("Hidden", "not evented"),
                [("Text", "two in"), ("Offset", "one property")], ("Count", "2"),
                ("Undeclared", "u2")]
        self.assertEqual(self.subject.send(sent), [200])
        flat = [pair for item in sent for pair in (item if isinstance(item, list) else [item])]
        self.assertEqual(self.subject.printed_since(before), flat)

    def test_undeclared_variable_is_noted_once_per_service_and_variable(self):
        self.subject.send([("Surprise", "a"), ("Another", "b")])
        self.subject.send([("Surprise", "c")])
        notes = [line for line in self.subject.monitor.info_lines()
                 if line.startswith("Variable ")]
        for variable in ("Surprise", "Another"):
            self.assertEqual(notes.count("Variable %s of %s is not in its service description"
                                         % (variable, SERVICE_ID)), 1, notes)
        # Declared ones, evented or not, get none.
        self.assertFalse([note for note in notes if " Text " in note or " Hidden " in note])

    def test_without_expand_last_change_is_one_value(self):
        before = len(lines_of(self.subject.monitor))
        self.subject.send([("LastChange", LAST_CHANGE)])
        self.assertEqual(self.subject.printed_since(before), [("LastChange", LAST_CHANGE)])
        self.assertEqual(self.subject.monitor.warnings(), [])


def raw_property_set(*values):
    """A property set of these (name, bytes) exactly as they are, unescaped."""
    return (b'<?xml version="1.0" encoding="utf-8"?>'
            b'<e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0">' +
            b"".join(b"<e:property><%s>%s</%s></e:property>" % (name, value, name)
                     for name, value in values) + b"</e:propertyset>")


class CarelessBodies(OneMonitor):
    """What a device sends that is not XML: printed as far as it can be read,
    every later property of the message too, and said once per service."""

    def warned(self, start):
        return [w for w in self.subject.monitor.warnings()
                if w.startswith(start % ("%s of Gena Fixture (%s)" % (SERVICE_ID, UDN)))]

    def test_bodies_printed_as_far_as_read_and_said_once(self):
        # (what, the body, its lines, the start of its warning)
        cases = [
            ("a raw NUL byte", raw_property_set((b"Text", b"one\0two"), (b"Count", b"7")),
             [("Text", "onetwo"), ("Count", "7")],
             "An event message of %s holds NUL bytes: they are left out of its values"),
            ("a bare <& in a value, as libupnp sends an unescaped one",
             raw_property_set((b"Text", b"a <& b"), (b"Count", b"8")),
             [("Text", "a  b"), ("Count", "8")],
             "An event message of %s is not well-formed XML: its values are printed as far "
             "as they could be read"),
        ]
        for what, body, lines, warning in cases:
            with self.subTest(what):
                for _ in range(2):
                    before = len(lines_of(self.subject.monitor))
                    self.assertEqual(self.subject.send_body(body), [200])
                    self.assertEqual(self.subject.printed_since(before), lines)
                # Once, however often the device does it.
                self.assertEqual(len(self.warned(warning)), 1, self.subject.monitor.describe())
        self.assertEqual(len(self.subject.monitor.warnings()), len(cases),
                         self.subject.monitor.describe())
        self.assertNotIn(b"CRITICAL", self.subject.monitor.stderr)


class Expand(unittest.TestCase):
    def test_each_change_an_event_of_its_own(self):
        for option in ("--expand", "-x"):
            with self.subTest(option):
                run = Subscribed()
                run.start(Monitor(args=[option], tz="UTC"))
                try:
                    before = len(lines_of(run.monitor))
                    run.send([("Count", "3"), ("LastChange", LAST_CHANGE), ("Count", "4")])
                    self.assertEqual(run.printed_since(before),
                                     [("Count", "3")] + EXPANDED + [("Count", "4")])
                    self.assertEqual(run.monitor.warnings(), [])
                    run.monitor.finish(self, signal.SIGTERM)
                finally:
                    run.stop()

    def test_a_value_that_is_no_event_document_is_printed_whole_with_one_warning(self):
        run = Subscribed()
        run.start(Monitor(args=["--expand"], tz="UTC"))
        try:
            for what, value in NOT_EVENT_DOCUMENTS:
                with self.subTest(what):
                    before = len(lines_of(run.monitor))
                    run.send([("LastChange", value)])
                    self.assertEqual(run.printed_since(before), [("LastChange", value)])
            # A good one still opens up after them.
            before = len(lines_of(run.monitor))
            run.send([("LastChange", LAST_CHANGE)])
            self.assertEqual(run.printed_since(before), EXPANDED)
            self.assertEqual(run.monitor.warnings(), [
                "LastChange of %s (%s) is not an <Event> document: printed whole"
                % (SERVICE_ID, UDN)])
            run.monitor.finish(self, signal.SIGTERM)
        finally:
            run.stop()

    def test_the_content_directory_last_change_is_printed_whole_without_a_word(self):
        run = Subscribed()
        run.start(Monitor(args=["--expand"], tz="UTC"))
        try:
            for _ in range(2):
                before = len(lines_of(run.monitor))
                run.send([("LastChange", CONTENT_DIRECTORY_CHANGE), ("Count", "5")])
                self.assertEqual(run.printed_since(before),
                                 [("LastChange", CONTENT_DIRECTORY_CHANGE), ("Count", "5")])
            self.assertEqual(run.monitor.warnings(), [])
            run.monitor.finish(self, signal.SIGTERM)
        finally:
            run.stop()

    def test_json_members(self):
        run = Subscribed()
        monitor = JsonMonitor(args=["--expand"], tz="UTC")
        # Its lines are objects: wait for them by their members.
        run.device = GenaDevice(UDN, timeout=300)
        run.monitor = monitor
        try:
            harness.wait_until(
                lambda: any(o.get("variable") == "Text" for o in monitor.objects()),
                "the initial values\n" + monitor.describe())
            run.device.send_properties([("LastChange", LAST_CHANGE), ("Text", "json marker")])
            harness.wait_until(
                lambda: any(o.get("value") == "json marker" for o in monitor.objects()),
                "the marker\n" + monitor.describe())
            changes = [o for o in monitor.objects() if "instance_id" in o]
            self.assertEqual(
                [(o["variable"], o["value"], o["instance_id"], o["attributes"])
                 for o in changes],
                [("Volume", "57", "0", {"channel": "Master"}),
                 ("Volume", "40", "0", {"channel": "LF"}),
                 ("Mute", "0", "0", {"channel": "Master"}),
                 ("PresetNameList", "FactoryDefaults", "0", {}),
                 ("Volume", "12", "1", {"channel": "Master", "extra": "a&b"}),
                 ("Loudness", None, "1", {"channel": "Master"})])
            self.assertEqual({o["interface"] for o in monitor.objects()}, {"lo"})
            self.assertNotIn("instance_id", [k for o in monitor.objects()
                                             if o["variable"] == "Text" for k in o])
            monitor.finish(self, signal.SIGTERM)
        finally:
            run.stop()


if __name__ == "__main__":
    harness.main()
