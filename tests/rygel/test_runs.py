# SPDX-License-Identifier: GPL-2.0-or-later
"""Whole runs of upnp-upload against a real Rygel: several files of every
kind, refused and repeated files among them, a directory, an empty file,
relative paths, one title for all, a large file, and a server on a veth
interface."""

import os
import re
import shutil

import harness
import rygel
import terminal_screen
import uploading


class Runs(uploading.RygelTestCase):

    def test_several_files_of_every_kind_in_one_run(self):
        names = ["tune.ogg", "photo.jpg", "clip.mkv", "voice.wav", "drawing.png"]
        paths = [uploading.write_file(self.work, name, 5000 * (i + 1), seed=i)
                 for i, name in enumerate(names)]
        proc = self.upload(["-c", "DLNA.ORG_AnyContainer"] + paths)
        self.assertUploadedAs(proc, names)
        for name, path in zip(names, paths):
            self.assertArrived(name, path)
        classes = {item.title: item.upnp_class for item, _ in self.server.uploads()}
        self.assertTrue(classes["tune.ogg"].startswith("object.item.audioItem"), classes)
        self.assertTrue(classes["clip.mkv"].startswith("object.item.videoItem"), classes)
        self.assertTrue(classes["photo.jpg"].startswith("object.item.imageItem"), classes)

    def test_refused_files_leave_the_others_alone(self):
        song = uploading.write_file(self.work, "song.mp3", 4000, seed=1)
        notes = uploading.write_file(self.work, "notes.txt", 100, seed=2)
        picture = uploading.write_file(self.work, "picture.png", 6000, seed=3)
        missing = os.path.join(self.work, "missing.mp3")
        proc = self.upload(["-c", "DLNA.ORG_AnyContainer", song, notes, missing, picture, song], status=1)
        self.assertUploadedAs(proc, ["song.mp3", "picture.png", "song.mp3"])
        self.assertIn(("upnp-upload: File %s does not exist\n" % missing).encode(), proc.stderr)
        self.assertIn(b"upnp-upload: 2 of 5 files not uploaded\n", proc.stderr)
        self.assertIn(("Failed to guess UPnP class for file '%s'" % notes).encode(), proc.stderr)
        self.assertArrived("picture.png", picture)
        # The same path twice gives two items, each with a copy of its own.
        def both_copies():
            copies = [path for item, path in self.server.uploads()
                      if item.title == "song.mp3" and path and os.path.getsize(path) == 4000]
            return copies if len(copies) == 2 else None
        with open(song, "rb") as original:
            content = original.read()
        for copy in harness.wait_until(both_copies, "two copies of song.mp3"):
            with open(copy, "rb") as arrived:
                self.assertTrue(arrived.read() == content, copy)
        self.assertEqual(len(self.server.files()), 3, self.server.files())

    def test_directory_leaves_no_item_behind(self):
        # A directory passes the start-up test, but has nothing to upload:
        # an item made for it would stay on the server without content.
        folder = os.path.join(self.work, "album.mp3")
        os.makedirs(folder)
        uploading.write_file(folder, "inside.mp3", 1000)
        song = uploading.write_file(self.work, "song.mp3", 3000)
        proc = self.upload(["-c", "DLNA.ORG_AnyContainer", folder, song], status=1)
        self.assertUploadedAs(proc, ["song.mp3"])
        self.assertArrived("song.mp3", song)
        self.assertEqual([item.title for item, _ in self.server.uploads()], ["song.mp3"])

    def test_empty_file(self):
        empty = uploading.write_file(self.work, "silence.mp3", 0)
        proc = self.upload(["-c", "DLNA.ORG_AnyContainer", empty])
        self.assertUploadedAs(proc, ["silence.mp3"])
        self.assertArrived("silence.mp3", empty)

    def test_relative_paths(self):
        os.makedirs(os.path.join(self.work, "sub"))
        song = uploading.write_file(self.work, "song.mp3", 12345)
        nested = uploading.write_file(os.path.join(self.work, "sub"), "nested.mp3", 2345, seed=1)
        proc = self.upload(["-c", "DLNA.ORG_AnyContainer", "song.mp3", "nope.mp3",
                            "sub/../sub/nested.mp3"], cwd=self.work, status=1)
        self.assertUploadedAs(proc, ["song.mp3", "nested.mp3"])
        # Reported as typed, not as resolved.
        self.assertIn(b"upnp-upload: File nope.mp3 does not exist\n", proc.stderr)
        self.assertArrived("song.mp3", song)
        self.assertArrived("nested.mp3", nested)

    def test_title_names_every_item_of_the_run(self):
        first = uploading.write_file(self.work, "first.mp3", 3000, seed=1)
        second = uploading.write_file(self.work, "second.png", 4000, seed=2)
        proc = self.upload(["-c", "DLNA.ORG_AnyContainer", "-i", "Holiday: day 1", first, second])
        # The progress line names the file, not the title.
        self.assertUploadedAs(proc, ["first.mp3", "second.png"])
        self.assertArrived("Holiday: day 1", first)
        self.assertArrived("Holiday: day 1", second)
        self.assertEqual(sorted(item.title for item, _ in self.server.uploads()),
                         ["Holiday: day 1", "Holiday: day 1"])

    def test_large_file_with_progress(self):
        movie = uploading.write_file(self.work, "movie.mp4", 256 * 1024 * 1024, seed=5)
        proc = self.start_upload(["-c", "DLNA.ORG_AnyContainer", movie], terminal=(24, 100))
        # Rygel counts no bytes until the end, so the line shows the share
        # that our server has sent: some figure between 1 and 99 comes.
        proc.wait_for(re.compile(rb"\r\x1b\[KUploading movie\.mp4: [1-9]\d?% "), timeout=4 * harness.DEADLINE)
        # Rygel writes some 60 MiB/s here; a loaded machine may take longer.
        self.assertEqual(proc.wait(4 * harness.DEADLINE), 0, proc.describe())
        self.assertEqual(harness.sanitizer_reports(proc.stdout), [], proc.describe())
        # How many redraws there are depends on the machine's speed, their
        # form and order do not.
        screen = terminal_screen.Screen(proc.stdout, 100)
        redraws = screen.progress_redraws("movie.mp4")
        shares = [share for share, _, _, _, _ in redraws]
        self.assertEqual(shares, sorted(shares))
        self.assertTrue(all(share <= 99 for share in shares), redraws)
        self.assertEqual({whole for _, _, whole, _, _ in redraws}, {"256.0\u00a0MiB"}, redraws)
        self.assertEqual(screen.lines, [uploading.context_line("lo", "127.0.0.1").decode().rstrip("\n"),
                                        "Uploading movie.mp4: Done."])
        self.assertArrived("movie.mp4", movie, timeout=4 * harness.DEADLINE)


class StartUpRace(uploading.RygelTestCase):
    """Rygel answers a search before it sends its start-up goodbyes: a tool
    that is already searching when Rygel starts must not take those for
    Rygel leaving."""

    def start_server(self):
        # Started once so that it has its UDN, which it keeps in its home.
        server = rygel.Rygel(interface=self.interface, keep_files=True)
        self.addCleanup(shutil.rmtree, server.root, True)
        self.addCleanup(server.stop)
        server.start()
        server.stop()
        return server

    def test_tool_searching_before_rygel_starts(self):
        song = uploading.write_file(self.work, "song.mp3", 30000)
        for round in range(3):
            with self.subTest(round=round):
                # -4: the one network of lo, taken and named at once, before
                # anything answered.
                proc = self.start_upload(["-4", "-c", "DLNA.ORG_AnyContainer", song])
                proc.wait_for(b"UPnP context created")
                self.server.start()
                self.assertEqual(proc.wait(harness.DEADLINE), 0, proc.describe())
                self.assertEqual(harness.sanitizer_reports(proc.stderr), [], proc.describe())
                self.assertUploadedAs(proc, ["song.mp3"])
                self.server.stop()


class VethInterface(uploading.RygelTestCase):

    interface = "ryg0"

    def start_server(self):
        harness.add_veth("ryg0", "10.77.0.1/24", "upl0", "10.77.0.2/24")
        # Both ends live in this one namespace, so what crosses the pair
        # comes from a local address, which the kernel drops by default.
        for name in ("all", "ryg0", "upl0"):
            with open("/proc/sys/net/ipv4/conf/%s/accept_local" % name, "w") as knob:
                knob.write("1")
        return super().start_server()

    def test_upload_over_veth(self):
        song = uploading.write_file(self.work, "song.mp3", 50000)
        proc = self.upload(["-c", "DLNA.ORG_AnyContainer", song], interface="upl0")
        self.assertUploadedAs(proc, ["song.mp3"], interface="upl0", address="10.77.0.2")
        self.assertArrived("song.mp3", song)
        self.assertTrue(self.server.description_url.startswith("http://10.77.0.1:"),
                        self.server.description_url)


if __name__ == "__main__":
    harness.main()
