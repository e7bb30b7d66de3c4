# SPDX-License-Identifier: GPL-2.0-or-later
"""upnp-event-monitor beside a device that no one here wrote: Debian's Rygel.

A private Rygel on loopback; its content changes when upnp-upload puts a
file on it, and the monitor prints the ContentDirectory's events. The
monitor runs with --expand: the ContentDirectory's LastChange (a
<StateEvent>, not an <Event> of instances) is printed whole, without a
warning.
"""

import os
import re
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import rygel  # noqa: E402
from monitor_lib import TIMESTAMP, Monitor, SsdpWatch  # noqa: E402

CDS = "urn:upnp-org:serviceId:ContentDirectory"
CM = "urn:upnp-org:serviceId:ConnectionManager"


class BesideRygel(unittest.TestCase):
    def test_content_directory_events_of_an_upload(self):
        ssdp = SsdpWatch(["127.0.0.1"])
        started = time.monotonic()
        with rygel.Rygel() as server, tempfile.TemporaryDirectory() as work:
            # Like any GSSDP device, Rygel says byebye soon after it starts;
            # the monitor starts once its announcements have settled.
            ssdp.wait_alive([server.udn], ["127.0.0.1"], started)
            with Monitor(args=["--expand"]) as monitor:
                monitor.wait_info("Subscribing to SystemUpdateID (type: guint)")
                monitor.wait_info("Subscribing to ContainerUpdateIDs (type: gchararray)")
                info = monitor.info_lines()
                new_device = [line for line in info if line.startswith("New device ")]
                self.assertEqual(len(new_device), 1, info)
                self.assertRegex(new_device[0], r"^New device %s, type %s\d+ at %s$" % (
                    re.escape(server.title), re.escape(rygel.MEDIA_SERVER[:-1]),
                    re.escape(server.description_url)))
                for service in (CDS, CM):
                    self.assertIn("Found new service proxy " + service, info)
                self.assertIn("Got introspection for " + CDS, info)

                before = int(server.soap("GetSystemUpdateID", [])["Id"])
                song = os.path.join(work, "song.mp3")
                with open(song, "wb") as out:
                    out.write(os.urandom(50000))
                upload = harness.Process([harness.built("src/upload/upnp-upload"),
                                          "-u", server.udn, "-c", "DLNA.ORG_AnyContainer",
                                          song])
                self.assertEqual(upload.wait(), 0, upload.describe())
                server.wait_for_upload("song.mp3", 50000)

                line = re.compile(rb"^" + TIMESTAMP + rb"\|" + re.escape(
                    ("%s|%s|SystemUpdateID|" % (server.udn, CDS)).encode()) + rb"(\d+)\n", re.M)
                monitor.wait_for(lambda data: any(int(n) > before
                                                  for n in line.findall(data)))
                last_change = re.compile(rb"^" + TIMESTAMP + rb"\|" + re.escape(
                    ("%s|%s|LastChange|" % (server.udn, CDS)).encode()) + rb"(.*)$", re.M)
                monitor.wait_for(lambda data: any(b"<objAdd " in value
                                                  for value in last_change.findall(data)))
                self.assertEqual(monitor.warnings(), [], monitor.describe())
                monitor.finish(self, signal.SIGTERM)
        ssdp.close()


if __name__ == "__main__":
    harness.main()
