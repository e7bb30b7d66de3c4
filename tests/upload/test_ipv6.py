# SPDX-License-Identifier: GPL-2.0-or-later
"""upnp-upload on IPv6 networks: a server on a unique-local address, on a
link-local one alone, and one of both families (dual stack) that is one
server; -4 and -6; the URLs handed out and the Host headers sent without
a zone of ours. Each network is a veth pair of this namespace, both ends
here: the fixture on one end, the upload on the other."""

import subprocess
import threading
import urllib.parse

import harness
import upload_lib
from upload_lib import args

def link_local(interface):
    """The link-local address of interface, once it has one."""
    return harness.wait_until(lambda: harness.interface_ipv6(interface, "link"),
                              "a link-local address on %s" % interface)


def ipv4_multicast_between_ends(*interfaces):
    """IPv4 multicast from one end of a pair to the other, in one namespace."""
    for name in ("all",) + interfaces:
        harness._sysctl("net/ipv4/conf/%s/rp_filter" % name, "0")
        harness._sysctl("net/ipv4/conf/%s/accept_local" % name, "1")


class Announcer:
    """Sends an SSDP alive of a server to an IPv6 group every half second
    until stopped: the upload hears one as soon as it listens."""

    def __init__(self, interface, group, udn, location):
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(interface, group, udn, location),
                                        daemon=True)
        self._thread.start()

    def _run(self, *alive):
        while not self._stop.is_set():
            upload_lib.send_alive6(*alive)
            self._stop.wait(0.5)

    def stop(self):
        self._stop.set()
        self._thread.join()


class Ipv6Test(upload_lib.UploadTest):

    def veth(self, name_a, addr_a, name_b, addr_b):
        harness.add_veth(name_a, addr_a, name_b, addr_b)
        self.addCleanup(subprocess.run, ["ip", "link", "del", name_a], check=False)

    def assert_uploaded(self, run, server, song, ordinal=1):
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.progress(), "Uploading %s: Done.\n" % song.rsplit("/", 1)[1])
        with open(song, "rb") as data:
            self.assertEqual(server.stored(ordinal), data.read())

    def assert_no_zone_sent(self, server):
        """No Host header and no SourceURI carries a zone (a "%")."""
        hosts = [record["host"] for record in server.records("http")]
        self.assertTrue(hosts)
        self.assertEqual([host for host in hosts if "%" in host], [])
        sources = [args(record)["SourceURI"] for record in server.requests("ImportResource")]
        self.assertEqual([source for source in sources if "%" in source], [])

    def context_line(self, run):
        return run.stdout.splitlines()[0]

    def test_server_on_a_unique_local_address(self):
        # The server announces its unique-local address on the site-local
        # group, as UDA 2.0 has it: the upload's context of that family on
        # the other end finds it there, and offers the file at its own
        # unique-local address, in brackets. The interface has IPv6 alone:
        # without -6 that is all it needs.
        self.veth("ula0", "fd00:61::1/64", "ula1", "fd00:61::2/64")
        server = self.start_server(options=["--interface", "ula0", "--address", "fd00:61::1"])
        self.assertTrue(server.description_url.startswith("http://[fd00:61::1]:"), server.description_url)
        announcer = Announcer("ula0", "ff05::c", server.udn, server.description_url)
        self.addCleanup(announcer.stop)
        song = self.media_file("song.mp3", size=300000)
        run = self.upload("-e", "ula1", "-u", server.udn, "-c", "0", song)
        announcer.stop()
        self.assert_uploaded(run, server, song)
        self.assertEqual(self.context_line(run), "UPnP context created for interface ula1 (fd00:61::2)")
        (source,) = [args(record)["SourceURI"] for record in server.requests("ImportResource")]
        self.assertTrue(source.startswith("http://[fd00:61::2]:"), source)
        # The control URLs are the server's unique-local ones.
        self.assertEqual({record["host"].rpartition(":")[0] for record in server.records("http")}, {"[fd00:61::1]"})

    def test_server_on_a_link_local_address_alone(self):
        # Neither end has more than IPv6's link-local address: the upload
        # reaches the server through the zone of its own end, and neither
        # the Host header nor the file's URL carries that zone.
        self.veth("lla0", None, "lla1", None)
        server_address, own_address = link_local("lla0"), link_local("lla1")
        server = self.start_server(options=["--interface", "lla0", "--address", server_address])
        song = self.media_file("song.mp3", size=300000)
        run = self.upload("-e", "lla1", "-u", server.udn, "-c", "0", song)
        self.assert_uploaded(run, server, song)
        self.assertEqual(self.context_line(run), "UPnP context created for interface lla1 (%s)" % own_address)
        (source,) = [args(record)["SourceURI"] for record in server.requests("ImportResource")]
        self.assertTrue(source.startswith("http://[%s]:" % own_address), source)
        self.assert_no_zone_sent(server)
        self.assertEqual({record["host"].rpartition(":")[0] for record in server.records("http")},
                         {"[%s]" % server_address})

        listed = self.upload("--list", "-e", "lla1", "-t", "3")
        self.assertEqual(listed.status, 0, listed.process.describe())
        self.assertEqual([line.split("\t")[0] for line in listed.stdout.splitlines()], [server.udn])

    def test_server_of_both_families_is_one_server(self):
        # The server answers on IPv4 and on IPv6's link-local address:
        # listed once, one item made and one file fetched, on one network;
        # -4 and -6 keep to theirs. Found on the link-local network, the
        # file is offered at the unique-local address of the same end,
        # which a peer reaches without a zone.
        self.veth("dual0", ["10.61.0.1/24", "fd00:62::1/64"], "dual1", ["10.61.0.2/24", "fd00:62::2/64"])
        ipv4_multicast_between_ends("dual0", "dual1")
        server_link, own_link = link_local("dual0"), link_local("dual1")
        server = self.start_server(options=["--interface", "dual0", "--address", "10.61.0.1",
                                            "--address", server_link])
        for where in (["-e", "dual1"], []):
            with self.subTest("list", where=where):
                listed = self.upload("--list", "-t", "3", *where)
                self.assertEqual(listed.status, 0, listed.process.describe())
                self.assertEqual([line.split("\t")[0] for line in listed.stdout.splitlines()], [server.udn])

        # (options, the context line's address, the SourceURI's host)
        cases = [
            ([], None, None),
            (["-4"], "10.61.0.2", "10.61.0.2"),
            (["-6"], own_link, "[fd00:62::2]"),
        ]
        for ordinal, (options, address, host) in enumerate(cases, start=1):
            with self.subTest(options=options):
                song = self.media_file("song%d.mp3" % ordinal, size=200000)
                run = self.upload("-e", "dual1", *options, "-u", server.udn, "-c", "0", song)
                self.assert_uploaded(run, server, song, ordinal)
                self.assertEqual(len(server.requests("CreateObject")), ordinal)
                self.assertEqual(len(server.requests("ImportResource")), ordinal)
                self.assertEqual(len(server.fetches()), ordinal)
                line = self.context_line(run)
                if address is None:
                    self.assertIn(line, ["UPnP context created for interface dual1 (%s)" % a
                                         for a in ("10.61.0.2", own_link)])
                    continue
                self.assertEqual(line, "UPnP context created for interface dual1 (%s)" % address)
                source = args(server.requests("ImportResource")[-1])["SourceURI"]
                self.assertEqual(urllib.parse.urlsplit(source).netloc.rpartition(":")[0], host)
        self.assert_no_zone_sent(server)

        # Found without -e too, on every network at once, still once.
        song = self.media_file("everywhere.mp3")
        run = self.upload("-u", server.udn, "-c", "0", song)
        self.assert_uploaded(run, server, song, len(cases) + 1)
        self.assertEqual(len(server.requests("CreateObject")), len(cases) + 1)

    def test_server_gone_from_one_family_is_still_there(self):
        # A goodbye of the server on IPv6 alone, once the listing has it on
        # both families and while it still searches: it is still there on
        # IPv4, and listed.
        self.veth("half0", "10.63.0.1/24", "half1", "10.63.0.2/24")
        ipv4_multicast_between_ends("half0", "half1")
        server_link, own_link = link_local("half0"), link_local("half1")
        server = self.start_server(options=["--interface", "half0", "--address", "10.63.0.1",
                                            "--address", server_link])
        listing = self.start_upload("--list", "-e", "half1", "-t", "20",
                                    env={"G_MESSAGES_DEBUG": "upnp-upload"})
        for address in ("10.63.0.2", own_link):
            listing.process.wait_for("MediaServer %s described on %s\n" % (server.udn, address))
        server.byebye(server_link)
        # GLib writes debug lines to standard output.
        listing.process.wait_for("MediaServer %s left %s\n" % (server.udn, own_link))
        listing.wait()
        self.assert_clean(listing)
        self.assertEqual(listing.status, 0, listing.process.describe())
        self.assertEqual([line.split("\t")[0] for line in listing.stdout.splitlines()
                          if "-DEBUG: " not in line], [server.udn])

if __name__ == "__main__":
    harness.main()
