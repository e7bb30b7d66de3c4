# SPDX-License-Identifier: GPL-2.0-or-later
"""Uploads to a real Rygel on IPv6 (ipv6=true in its rygel.conf): on a
network of IPv6 alone and on one of both families, where the server is
one server whichever family it answers on. Rygel is on one end of a veth
pair, the upload on the other."""

import subprocess

import harness
import uploading


class OnVethPair(uploading.RygelTestCase):
    """Rygel on interface, the upload on upload_end, with these addresses
    (those of each end, as harness.add_veth takes them)."""

    ipv6 = True
    interface = "ryg6"
    upload_end = "upl6"
    addresses = ()

    def start_server(self):
        harness.add_veth(self.interface, self.addresses[0], self.upload_end, self.addresses[1])
        self.addCleanup(subprocess.run, ["ip", "link", "del", self.interface], check=False)
        for name in ("all", self.interface, self.upload_end):
            harness._sysctl("net/ipv4/conf/%s/accept_local" % name, "1")
            harness._sysctl("net/ipv4/conf/%s/rp_filter" % name, "0")
        # Rygel's contexts come as its link-local addresses are ready.
        for end in (self.interface, self.upload_end):
            harness.wait_until(lambda end=end: harness.interface_ipv6(end, "link"),
                               "a link-local address on %s" % end)
        return super().start_server()

    def own_addresses(self):
        """The upload end's addresses (IPv6 without zone)."""
        out = subprocess.run(["ip", "-o", "addr", "show", "dev", self.upload_end], check=True,
                             capture_output=True, text=True).stdout
        return [line.split()[3].split("/")[0] for line in out.splitlines()]

    def upload_one(self, name, options=(), seed=0):
        """Uploads one file of that name; returns the context line's address."""
        song = uploading.write_file(self.work, name, 200000, seed=seed)
        proc = self.upload(["-c", "DLNA.ORG_AnyContainer"] + list(options) + [song],
                           interface=self.upload_end)
        head, _, rest = proc.stdout.partition(b"\n")
        prefix = "UPnP context created for interface %s (" % self.upload_end
        self.assertTrue(head.decode().startswith(prefix) and head.endswith(b")"), proc.describe())
        self.assertEqual(uploading.progress_report(rest), [(name, "Done.")], proc.describe())
        self.assertArrived(name, song)
        # One item for the file, whichever family found the server.
        self.assertEqual([item.title for item, _ in self.server.uploads()].count(name), 1,
                         self.server.uploads())
        return head.decode()[len(prefix):-1]


class Ipv6Alone(OnVethPair):

    addresses = ("fd00:71::1/64", "fd00:71::2/64")

    def test_upload_on_ipv6_alone(self):
        self.assertTrue(self.server.description_url.startswith("http://[fd00:71::1]:"),
                        self.server.description_url)
        address = self.upload_one("song.mp3")
        self.assertIn(address, self.own_addresses())
        self.assertIn(":", address)


class DualStack(OnVethPair):

    addresses = (["10.78.0.1/24", "fd00:72::1/64"], ["10.78.0.2/24", "fd00:72::2/64"])

    def test_upload_on_dual_stack(self):
        # Either family first; -4 and -6 keep to theirs.
        self.assertIn(self.upload_one("either.mp3", seed=1), self.own_addresses())
        self.assertEqual(self.upload_one("four.mp3", ["-4"], seed=2), "10.78.0.2")
        six = self.upload_one("six.mp3", ["-6"], seed=3)
        self.assertIn(six, self.own_addresses())
        self.assertIn(":", six)
        self.assertEqual(sorted(self.server.files().values()), [200000] * 3)


if __name__ == "__main__":
    harness.main()
