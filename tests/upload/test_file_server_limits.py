# SPDX-License-Identifier: GPL-2.0-or-later
"""The file server cannot be starved: under the usual soft limit of 1024
open files, a third party that holds 1,100 idle connections to it while the
first of two files is fetched stops neither upload. The tool raises the soft
limit to the hard one, caps its connections (an idle one from another host
goes first to let the MediaServer's in) and closes those that bring no
request within 10 s; on IPv6 as on IPv4, where the file is offered at a
unique-local address."""

import resource
import selectors
import socket
import urllib.parse

import harness
import upload_lib

IDLE_CONNECTIONS = 1100
SOFT_LIMIT = 1024
# Not the MediaServer's address: the fixture fetches from 127.0.0.1.
THIRD_PARTY = "127.0.0.2"
# On IPv6: the fixture on the link-local address of one end of a pair, the
# upload on the other, which offers the file at its unique-local address;
# the third party has one of its own on the fixture's end.
IPV6_ENDS = ("lim0", "lim1")
IPV6_UPLOAD_ADDRESS = "fd00:64::2"
IPV6_THIRD_PARTY = "fd00:64::9"


def hold_idle_connections(url, third_party, count):
    """count connections from the third party to the host and port of url
    that send nothing."""
    parts = urllib.parse.urlsplit(url)
    family = socket.AF_INET6 if ":" in parts.hostname else socket.AF_INET
    held = []
    for _ in range(count):
        conn = socket.socket(family, socket.SOCK_STREAM)
        conn.bind((third_party, 0))
        conn.connect((parts.hostname, parts.port))
        conn.setblocking(False)
        held.append(conn)
    return held


def wait_all_closed(held, run):
    """Until the tool has closed every one, while it is still running."""
    selector = selectors.DefaultSelector()
    for conn in held:
        selector.register(conn, selectors.EVENT_READ)
    open_now = set(held)

    def all_closed():
        for key, _ in selector.select(timeout=0.1):
            try:
                data = key.fileobj.recv(1)
            except ConnectionResetError:
                data = b""
            if data == b"":
                selector.unregister(key.fileobj)
                open_now.discard(key.fileobj)
        assert run.process.running(), "the tool ended before it closed the idle connections"
        return not open_now
    harness.wait_until(all_closed, "the idle connections closed by the tool")
    selector.close()


class FileServerLimitsTest(upload_lib.UploadTest):

    def setUp(self):
        super().setUp()
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < IDLE_CONNECTIONS + 256:
            self.skipTest("a hard limit of %d open files leaves no room for the test" % hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        self.hard = hard

    def start_limited_upload(self, hard, *argv):
        """upnp-upload under a soft limit of 1024 open files and this hard one."""
        limits = "--nofile=%d:%d" % (SOFT_LIMIT, hard)
        process = harness.Process(["prlimit", limits, upload_lib.UPLOAD] + [str(a) for a in argv],
                                  name="upnp-upload")
        self.addCleanup(process.stop)
        return upload_lib.Run(process)

    def ipv6_server_options(self):
        """The fixture's options on the IPv6 pair, which this makes."""
        server_end, upload_end = IPV6_ENDS
        harness.add_veth(server_end, "%s/64" % IPV6_THIRD_PARTY, upload_end, "%s/64" % IPV6_UPLOAD_ADDRESS)
        link = harness.wait_until(lambda: harness.interface_ipv6(server_end, "link"),
                                  "a link-local address on %s" % server_end)
        return ["--interface", server_end, "--address", link]

    def test_idle_connections_starve_no_upload(self):
        # (what, hard limit, on IPv6): raised to it; or none to raise, and
        # the cap holds; on IPv6 as on IPv4.
        cases = [("hard limit above", min(self.hard, 65536), False),
                 ("hard limit of 1024", SOFT_LIMIT, False),
                 ("on IPv6", SOFT_LIMIT, True)]
        for what, hard, ipv6 in cases:
            with self.subTest(what):
                # The first file is fetched over some 16 s, longer than an idle
                # connection is kept.
                server = self.start_server(
                    {"ImportResource.1": {"delay-ms": 1000, "fetch-chunk": 4096,
                                          "fetch-interval-ms": 1000}},
                    options=self.ipv6_server_options() if ipv6 else ())
                label = "ipv6" if ipv6 else str(hard)
                first = self.media_file("first-%s.mp3" % label, size=16 * 4096)
                second = self.media_file("second-%s.mp3" % label)
                run = self.start_limited_upload(hard, "-e", IPV6_ENDS[1] if ipv6 else "lo", "-u",
                                                server.udn, "-c", "0", first, second)
                request = server.wait_for_record("the first ImportResource", "request",
                                                 "ImportResource")[0]
                source = upload_lib.args(request)["SourceURI"]
                if ipv6:
                    self.assertTrue(source.startswith("http://[%s]:" % IPV6_UPLOAD_ADDRESS), source)
                held = hold_idle_connections(source, IPV6_THIRD_PARTY if ipv6 else THIRD_PARTY,
                                             IDLE_CONNECTIONS)
                try:
                    wait_all_closed(held, run)
                finally:
                    for conn in held:
                        conn.close()
                run.wait()
                self.assert_clean(run)
                self.assertEqual(run.status, 0, run.process.describe())
                self.assertEqual(run.after_start(), "Uploading first-%s.mp3: Done.\n"
                                 "Uploading second-%s.mp3: Done.\n" % (label, label))
                self.assertEqual(run.stderr, "")
                self.assertEqual(server.stored(1), open(first, "rb").read())


if __name__ == "__main__":
    harness.main()
