# SPDX-License-Identifier: GPL-2.0-or-later
"""Finding the target MediaServer: the search target, the search time-out,
a device without ContentDirectory, losing the server, and announcements
that must not start a second upload chain."""

import os
import socket
import subprocess
import time

import harness
import upload_lib
from upload_lib import SSDP_GROUP, SSDP_PORT

# A transfer that stays in progress until the test is done with it.
FOREVER_IN_PROGRESS = upload_lib.unfetched(
    {"GetTransferProgress": {"status": ["IN_PROGRESS"], "length": ["1"], "total": ["4"]}})


def send_alive(udn, location):
    """One SSDP alive message for the device with the given UDN."""
    message = ("NOTIFY * HTTP/1.1\r\nHost: %s:%d\r\nCache-Control: max-age=1800\r\n"
               "Location: %s\r\nNT: %s\r\nNTS: ssdp:alive\r\nUSN: %s\r\n"
               "Server: Linux/1 UPnP/1.0 test/1\r\n\r\n" % (SSDP_GROUP, SSDP_PORT, location, udn, udn))
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP) as sock:
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
        sock.sendto(message.encode(), (SSDP_GROUP, SSDP_PORT))


class DiscoveryTest(upload_lib.UploadTest):

    def test_udn_forms(self):
        # The UDN is matched whatever form it is typed in, and what is shown
        # is the server's own (here: in the line on a server that takes no
        # uploads). (what, the server's UDN from its unique part, as typed)
        cases = [
            ("as announced", lambda u: "uuid:" + u, lambda u: "uuid:" + u),
            ("without uuid:", lambda u: "uuid:" + u, lambda u: u),
            ("UUID:", lambda u: "uuid:" + u, lambda u: "UUID:" + u),
            ("all in capitals", lambda u: "uuid:" + u, lambda u: ("uuid:" + u).upper()),
            ("server in capitals, typed in lower case", lambda u: "uuid:" + u.upper(), lambda u: u.lower()),
            ("mixed case without uuid:", lambda u: "uuid:" + u, lambda u: u.title()),
        ]
        for number, (what, own, typed) in enumerate(cases):
            with self.subTest(what):
                unique = "forms-%06d-%02d-ab" % (os.getpid(), number)
                server = self.start_server(udn=own(unique), options=["--without-action", "ImportResource"])
                run = self.upload("-t", "20", "-u", typed(unique), self.media_file("a.mp3"))
                self.assertEqual(run.status, 2, run.process.describe())
                self.assertEqual(run.errors, ["MediaServer %s does not accept uploads (its ContentDirectory has "
                                              "no CreateObject or ImportResource)" % own(unique)])
                server.stop()

    def test_still_looking_after_five_seconds(self):
        # Once, on standard error, with the UDN as given normalised; with -t
        # the time-out follows as ever.
        note = ("still looking for MediaServer uuid:late-note-%d on lo (upnp-upload --list shows the servers "
                "that answer)" % os.getpid())
        run = self.start_upload("-u", "UUID:Late-Note-%d" % os.getpid(), self.media_file("a.mp3"))
        run.process.wait_for("still looking", stream="stderr")
        server = self.start_server(udn="uuid:late-note-%d" % os.getpid())
        run.wait()
        self.assert_clean(run)
        self.assertEqual((run.status, run.errors), (0, [note]), run.process.describe())
        self.assertEqual(len(server.requests("CreateObject")), 1)
        server.stop()

        run = self.upload("-t", "7", "-u", "uuid:nobody-here", self.media_file("b.mp3"))
        self.assertEqual(run.status, 2)
        self.assertEqual(run.errors, [
            "still looking for MediaServer uuid:nobody-here on lo (upnp-upload --list shows the servers that answer)",
            "No MediaServer with UDN uuid:nobody-here answered on lo within 7 s"])

    def test_search_on_every_network(self):
        # Two ends of a veth pair in this namespace, and a default route on
        # another pair: the server answers only on the second end, and
        # the upload (and --list) find it without -e.
        links = [("srch0", "10.91.0.1/24"), ("srch1", "10.91.0.2/24")]
        harness.add_veth("dflt0", "10.92.0.1/24", "dflt1", "10.92.0.2/24")
        self.addCleanup(subprocess.run, ["ip", "link", "del", "dflt0"])
        subprocess.run(["ip", "route", "add", "default", "via", "10.92.0.254", "dev", "dflt0"], check=True)
        harness.add_veth(links[0][0], links[0][1], links[1][0], links[1][1])
        self.addCleanup(subprocess.run, ["ip", "link", "del", links[0][0]])
        # Multicast from one end to the other of one namespace.
        for name in ("all", links[0][0], links[1][0]):
            subprocess.run(["sysctl", "-q", "-w", "net.ipv4.conf.%s.rp_filter=0" % name], check=True)
            subprocess.run(["sysctl", "-q", "-w", "net.ipv4.conf.%s.accept_local=1" % name], check=True)
        server = self.start_server(options=["--interface", links[1][0]])
        song = self.media_file("song.mp3")
        run = self.upload("-u", server.udn, song)
        self.assertEqual(run.status, 0, run.process.describe())
        # The server's own end may hear it too; never the default route's.
        self.assertIn(run.stdout.splitlines()[0], ["UPnP context created for interface srch0 (10.91.0.1)",
                                                   "UPnP context created for interface srch1 (10.91.0.2)"])
        self.assertEqual(run.progress(), "Uploading song.mp3: Done.\n")
        with open(song, "rb") as data:
            self.assertEqual(server.stored(1), data.read())
        listed = self.upload("--list")
        self.assertEqual(listed.status, 0, listed.process.describe())
        self.assertIn(server.udn, [line.split("\t")[0] for line in listed.stdout.splitlines()])

    def test_only_the_named_device_is_taken(self):
        # A MediaServer whose UDN contains the one searched for, or is
        # contained in it, answers the search (GSSDP matches search
        # targets as patterns); no upload may go to it.
        for target, other in (("uuid:device-3", "uuid:device-34"), ("uuid:device-12", "uuid:device-1"),
                              ("device-5", "uuid:device-56")):
            with self.subTest(target=target, other=other):
                decoy = self.start_server(udn=other)
                run = self.upload("-t", "4", "-u", target, self.media_file("song.mp3"))
                self.assertEqual(run.status, 2)
                self.assertEqual(decoy.requests(), [])
                self.assertEqual(run.after_start(), "")
                decoy.stop()

    def test_search_time_out_says_so(self):
        started = time.monotonic()
        run = self.upload("-t", "2", "-u", "uuid:nobody-here", self.media_file("a.mp3"))
        elapsed = time.monotonic() - started
        self.assertEqual(run.status, 2)
        self.assertEqual(run.after_start(), "")
        self.assertEqual(run.errors, ["No MediaServer with UDN uuid:nobody-here answered on lo within 2 s"])
        self.assertEqual(run.closing, "1 of 1 files not uploaded")
        # A whole-second GLib timer fires on a second boundary, so up to one
        # second early.
        self.assertGreaterEqual(elapsed, 1.0)

    def test_no_time_out_waits_for_a_late_server(self):
        # Without a limit (no option, or 0) the program keeps searching; a
        # server that appears later still gets the file.
        for what, options in (("no option", []), ("zero", ["-t", "0"])):
            with self.subTest(what):
                song = self.media_file("late.mp3")
                udn = "uuid:late-%s" % what.replace(" ", "-")
                run = self.start_upload(*options, "-u", udn, song)
                # Past where a time-out of 0 or 1 s (or one that wrapped to
                # a small value) would have fired.
                time.sleep(2.5)
                self.assertTrue(run.process.running(), run.process.describe())
                server = self.start_server(udn=udn)
                run.wait()
                self.assert_clean(run)
                self.assertEqual(run.status, 0)
                self.assertEqual(run.progress(), "Uploading late.mp3: Done.\n")
                self.assertEqual(server.stored(1), open(song, "rb").read())

    def test_time_out_is_disarmed_once_the_server_is_found(self):
        # The transfer outlasts the 8 s time-out by several seconds. The
        # time-out leaves room for the search: an SSDP answer may come up to
        # its MX delay late, more on a loaded machine.
        server = self.start_server(upload_lib.unfetched({"GetTransferProgress": {
            "status": ["IN_PROGRESS"] * 12 + ["COMPLETED"], "length": ["1"], "total": ["2"]}}))
        run = self.upload("-t", "8", "-u", server.udn, self.media_file("a.mp3"))
        self.assertEqual(run.status, 0)
        self.assertEqual(run.progress(), "Uploading a.mp3: Done.\n")
        self.assertEqual(len(server.requests("GetTransferProgress")), 13)

    def test_device_without_content_directory(self):
        server = self.start_server(options=["--no-cds"])
        run = self.upload("-u", server.udn, self.media_file("a.mp3"))
        self.assertEqual(run.status, 2)
        self.assertEqual(run.errors,
                         ["MediaServer '%s' doesn't provide ContentDirectory service" % server.udn])
        self.assertEqual(run.after_start(), "")
        self.assertEqual(server.requests(), [])

    def test_lost_server_ends_the_run(self):
        # (what, scenario, event after which the server leaves, what is on
        # standard output by then); the server would otherwise keep the
        # program waiting for ever. It has 10 s to come back.
        cases = [
            ("while browsing", {"Browse": {"no-answer": True}}, ("request", "Browse"), ""),
            ("while creating the item", {"CreateObject": {"no-answer": True}}, ("request", "CreateObject"), ""),
            ("mid-transfer", FOREVER_IN_PROGRESS, ("answer", "GetTransferProgress"),
             "Uploading a.mp3: Failed (server lost).\n"),
        ]
        for what, scenario, (event, action), shown in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                run = self.start_upload("-u", server.udn, self.media_file("a.mp3"), self.media_file("b.mp3"))
                server.wait_for_record(action, event, action)
                server.byebye()
                run.wait()
                self.assert_clean(run)
                self.assertEqual(run.status, 1)
                # Both files are still to do: the one in hand counts.
                self.assertEqual(run.errors, ["MediaServer %s left the network" % server.udn])
                self.assertEqual(run.closing, "2 of 2 files not uploaded")
                self.assertEqual(run.after_start().replace("Automatically choosing 'Uploads' (uploads) as "
                                                           "destination.\n", ""), shown)
                self.assertEqual(len(server.requests("CreateObject")), 0 if action == "Browse" else 1)

    def test_server_leaving_on_its_own_mid_transfer(self):
        scenario = dict(FOREVER_IN_PROGRESS,
                        GetTransferProgress=dict(FOREVER_IN_PROGRESS["GetTransferProgress"], **{"byebye-at": 2}))
        server = self.start_server(scenario)
        run = self.upload("-u", server.udn, self.media_file("a.mp3"), self.media_file("b.mp3"))
        self.assertEqual(run.status, 1)
        self.assertEqual(run.progress(), "Uploading a.mp3: Failed (server lost).\n")
        self.assertEqual(run.errors, ["MediaServer %s left the network" % server.udn])
        self.assertEqual(run.closing, "2 of 2 files not uploaded")
        self.assertEqual(len(server.requests("CreateObject")), 1)

    def test_repeated_announcements_start_no_second_chain(self):
        # While the server is busy with the transfer, SSDP alive messages
        # for its UDN come again, and another MediaServer appears.
        scenario = upload_lib.unfetched({"GetTransferProgress": {
            "status": ["IN_PROGRESS"] * 5 + ["COMPLETED"], "length": ["1"], "total": ["2"]}})
        server = self.start_server(scenario)
        run = self.start_upload("-u", server.udn, self.media_file("a.mp3"))
        server.wait_for_record("first progress answer", "answer", "GetTransferProgress")
        other = self.start_server(scenario)
        for _ in range(3):
            send_alive(server.udn, server.description_url)
        run.wait()
        self.assert_clean(run)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.progress(), "Uploading a.mp3: Done.\n")
        self.assertEqual(len(server.requests("GetTransferProgress")), 6)
        self.assert_one_chain(server, 1)
        self.assertEqual(other.requests(), [])

    def test_second_server_with_the_same_udn_takes_over(self):
        server = self.start_server(FOREVER_IN_PROGRESS)
        run = self.start_upload("-u", server.udn, self.media_file("a.mp3"), self.media_file("b.mp3"))
        server.wait_for_record("first progress answer", "answer", "GetTransferProgress")
        twin = self.start_server(FOREVER_IN_PROGRESS, udn=server.udn)
        # GUPnP takes the new location as the old device leaving and the
        # new one arriving: as after a restart, the twin is asked for the
        # transfer, knows nothing of it, and gets the next file. Nothing
        # starts over on the first server.
        twin.wait_for_record("the second file's item", "request", "CreateObject")
        # The twin sees CreateObject before the tool has read its answer.
        run.process.wait_for("Uploading b.mp3: ")
        run.process.stop()
        self.assert_clean(run)
        self.assertIn("Uploading a.mp3: Failed (server restarted).\nUploading b.mp3: ", run.stdout)
        self.assert_one_chain(server, 1)
        self.assertEqual(len(twin.requests("CreateObject")), 1)
        self.assertEqual(twin.requests("Browse"), [])


if __name__ == "__main__":
    harness.main()
