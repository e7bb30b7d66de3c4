# SPDX-License-Identifier: GPL-2.0-or-later
"""The monitor's own subscriptions against devices that grant odd times,
never answer, or send for a subscription that has ended.

What each device saw is counted at the device (gena_device.GenaDevice):
its SUBSCRIBEs, renewals and UNSUBSCRIBEs.
"""

import http.client
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import FRIENDLY_NAME, GenaDevice, property_set  # noqa: E402
from monitor_lib import Monitor  # noqa: E402
from test_subscriptions import wait_initial_values  # noqa: E402


def notify(host, port, path, sid):
    """A NOTIFY as a device sends it; the status of its answer."""
    connection = http.client.HTTPConnection(host, port, timeout=harness.DEADLINE)
    try:
        connection.request("NOTIFY", path, property_set({"Text": "late"}), {
            "NT": "upnp:event", "NTS": "upnp:propchange", "SID": sid, "SEQ": "9",
            "Content-Type": 'text/xml; charset="utf-8"'})
        response = connection.getresponse()
        response.read()
        return response.status
    finally:
        connection.close()


class Fleet:
    """GenaDevices, each set up by its own function, stopped together."""

    def __init__(self, name, setups):
        self.devices = []
        try:
            for number, setup in enumerate(setups):
                device = GenaDevice("uuid:6e7a-faults-%s-%d" % (name, number), timeout=300)
                self.devices.append(device)
                setup(device)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for device in self.devices:
            device.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def renewal_times(device):
    return [when for when, _ in device.entries("renew")]


class GrantedTimes(unittest.TestCase):
    # The TIMEOUT header of each device's answers (None: no header), and
    # when the monitor renews: at half the time granted, never sooner than
    # 10 s; anything but a time is taken as 300 s.
    GRANTS = [("Second-1", 10), ("Second-30", 15), ("Second-0", 150), ("Second-infinite", 150),
              ("Second-abc", 150), ("Second-", 150), (None, 150)]

    def test_renewals_keep_their_pace_whatever_the_device_grants(self):
        setups = [lambda device, grant=grant: setattr(device, "grant", grant)
                  for grant, _ in self.GRANTS]
        with Fleet("grants", setups) as fleet, Monitor() as monitor:
            for device in fleet.devices:
                wait_initial_values(monitor, device.udn)
            first, second = fleet.devices[:2]
            # The two soonest are renewed, twice the first of them.
            harness.wait_until(lambda: len(renewal_times(first)) >= 2 and
                               renewal_times(second), "the renewals of %s and %s" % (
                                   self.GRANTS[0][0], self.GRANTS[1][0]))
            for (grant, delay), device in zip(self.GRANTS, fleet.devices):
                with self.subTest(grant):
                    (subscribed, _), = device.entries("subscribed")
                    times = [subscribed] + renewal_times(device)
                    gaps = [later - earlier for earlier, later in zip(times, times[1:])]
                    if delay > 15:
                        self.assertEqual(gaps, [], device.log)
                    for gap in gaps:
                        self.assertGreater(gap, delay - 0.5, gaps)
                    self.assertEqual(device.entries("SUBSCRIBE")[1:], [], device.log)
            self.assertNotIn(b"CRITICAL", monitor.stderr)
            self.assertEqual(monitor.warnings(), [])
            monitor.finish(self, signal.SIGTERM)
            for device in fleet.devices:
                self.assertEqual(device.live_sids(), [], device.log)


class SilentPeers(unittest.TestCase):
    # More than a shared session's connections.
    SILENT = 12
    HEALTHY = 3

    def test_devices_that_never_answer_a_subscribe_hold_up_no_other(self):
        setups = ([lambda device: setattr(device, "new_subscription", "silent")] * self.SILENT
                  + [lambda device: None] * self.HEALTHY)
        with Fleet("silent-subscribe", setups) as fleet, Monitor() as monitor:
            silent, healthy = fleet.devices[:self.SILENT], fleet.devices[self.SILENT:]
            for device in healthy:
                wait_initial_values(monitor, device.udn)
            harness.wait_until(lambda: all(d.entries("SUBSCRIBE") for d in silent),
                               "a SUBSCRIBE at every silent device")
            monitor.finish(self, signal.SIGTERM)
            for device in healthy:
                self.assertEqual(len(device.entries("UNSUBSCRIBE")), 1, device.log)
                self.assertEqual(device.live_sids(), [], device.log)

    def test_every_live_subscription_is_ended_however_many_peers_are_silent(self):
        setups = ([lambda device: setattr(device, "unsubscribe", "silent")] * self.SILENT
                  + [lambda device: None] * self.HEALTHY)
        with Fleet("silent-unsubscribe", setups) as fleet, Monitor() as monitor:
            for device in fleet.devices:
                wait_initial_values(monitor, device.udn)
            live = {device.udn: device.live_sids() for device in fleet.devices}
            monitor.finish(self, signal.SIGTERM)
            for device in fleet.devices:
                self.assertEqual([sid for _, sid in device.entries("UNSUBSCRIBE")],
                                 live[device.udn], device.log)


class EndedSubscription(unittest.TestCase):
    def test_a_notify_for_a_subscription_that_has_ended_is_refused(self):
        # (what, how the subscription ends)
        endings = [
            ("its device left", lambda device: device.byebye()),
            ("it was lost and made anew", lambda device: setattr(device, "renewal", "close")),
        ]
        for number, (what, end) in enumerate(endings):
            udn = "uuid:6e7a-faults-ended-%d" % number
            with self.subTest(what), GenaDevice(udn) as device, Monitor() as monitor:
                wait_initial_values(monitor, udn)
                host, port, path, sid = device.callback()
                end(device)
                if what == "its device left":
                    monitor.wait_info("Lost service proxy " + FRIENDLY_NAME)
                    harness.wait_until(lambda: device.entries("UNSUBSCRIBE"), "its UNSUBSCRIBE")
                else:
                    monitor.wait_for(b"Lost subscription to ", stream="stderr")
                    device.renewal = "ok"
                    harness.wait_until(lambda: len(device.entries("subscribed")) == 2,
                                       "a new subscription")
                    wait_initial_values(monitor, udn, count=2)
                self.assertEqual(notify(host, port, path, sid), 412)
                # A path that was never a callback of ours is not found.
                self.assertEqual(notify(host, port, "/gena/x" + path, sid), 404)
                monitor.finish(self, signal.SIGTERM)


if __name__ == "__main__":
    harness.main()
