# SPDX-License-Identifier: GPL-2.0-or-later
"""Where uploads go on a real Rygel: a folder found by browsing or listed
by --list, the DLNA "any container", and the tool's own choice, which on
Rygel's root is that "any container"."""

import os

import harness
import uploading


class Destinations(uploading.RygelTestCase):

    def test_folder_found_by_browsing(self):
        folder = self.server.writable_folders()["music"]
        song = uploading.write_file(self.work, "song.mp3", 300000)
        proc = self.upload(["-c", folder.id, song])
        self.assertUploadedAs(proc, ["song.mp3"])
        copy = self.assertArrived("song.mp3", song)
        self.assertEqual(os.path.dirname(copy), self.server.upload_dirs["music"])
        items = [item for item in self.server.browse(folder.id) if item.title == "song.mp3"]
        self.assertEqual([item.parent_id for item in items], [folder.id])
        self.assertEqual(items[0].upnp_class, "object.item.audioItem.musicTrack")

    def test_any_container(self):
        # Rygel picks a writable folder itself; which one is its business.
        picture = uploading.write_file(self.work, "picture.png", 70000, seed=3)
        proc = self.upload(["-c", "DLNA.ORG_AnyContainer", picture])
        self.assertUploadedAs(proc, ["picture.png"])
        copy = self.assertArrived("picture.png", picture)
        folders = {item.parent_id for item, path in self.server.uploads() if path == copy}
        writable = {folder.id for folder in self.server.writable_folders().values()}
        self.assertEqual(len(folders), 1)
        self.assertLessEqual(folders, writable)

    def test_automatic_choice_lets_rygel_pick(self):
        # Rygel's root holds the restricted "Files & Folders" and the
        # unrestricted "Playlists", which takes only containers: nothing
        # there takes a song or a picture, so Rygel is asked to pick.
        unrestricted = [child for child in self.server.browse("0")
                        if child.kind == "container" and not child.restricted]
        self.assertEqual([(c.id, c.title) for c in unrestricted],
                         [("virtual-parent:object.item.playlistItem", "Playlists")])
        song = uploading.write_file(self.work, "song.mp3", 300000, seed=1)
        picture = uploading.write_file(self.work, "picture.png", 70000, seed=2)
        proc = self.start_upload([song, picture])
        self.assertEqual(proc.wait(harness.DEADLINE), 0, proc.describe())
        self.assertEqual(harness.sanitizer_reports(proc.stderr), [], proc.describe())
        self.assertEqual(proc.stderr, b"", proc.describe())
        choice = (b"Automatically choosing 'any container' (DLNA.ORG_AnyContainer) as destination.\n")
        self.assertTrue(proc.stdout.startswith(uploading.context_line("lo", "127.0.0.1") + choice), proc.describe())
        self.assertEqual(uploading.progress_report(proc.stdout),
                         [("song.mp3", "Done."), ("picture.png", "Done.")])
        # Rygel files both into the first of its upload folders.
        music = self.server.writable_folders()["music"]
        for name, original in (("song.mp3", song), ("picture.png", picture)):
            copy = self.assertArrived(name, original)
            self.assertEqual(os.path.dirname(copy), self.server.upload_dirs["music"])
            self.assertEqual([item.parent_id for item, path in self.server.uploads() if path == copy], [music.id])

    def test_list_finds_the_server_and_its_folders(self):
        servers = harness.Process([uploading.TOOL, "--list", "-e", "lo"], env={"LANG": "C.UTF-8"})
        self.addCleanup(servers.stop)
        self.assertEqual(servers.wait(), 0, servers.describe())
        self.assertEqual(servers.stdout.decode(),
                         "%s\t%s\tRygel\tuploads: yes\n" % (self.server.udn, self.server.title))

        folders = self.upload(["--list"])
        self.assertEqual(folders.stderr, b"", folders.describe())
        lines = [line.split("\t") for line in folders.stdout.decode().splitlines()]
        # What an upload without -c takes: no folder of the root.
        self.assertEqual(lines[-1], ["DLNA.ORG_AnyContainer", "any container", "automatic choice"])
        by_path = {fields[1]: fields for fields in lines[:-1]}
        self.assertEqual(sorted(by_path), ["Files & Folders/music", "Files & Folders/pictures",
                                           "Files & Folders/video", "Playlists"])
        self.assertEqual(by_path["Playlists"], ["virtual-parent:object.item.playlistItem", "Playlists",
                                                "accepts: containers"])
        writable = self.server.writable_folders()
        for kind in ("music", "pictures", "video"):
            self.assertEqual(by_path["Files & Folders/" + kind],
                             [writable[kind].id, "Files & Folders/" + kind,
                              "accepts: audio, image, video, containers, object.item.playlistItem"])

        # An id from the list is a destination for -c.
        picture = uploading.write_file(self.work, "listed.png", 80000, seed=4)
        proc = self.upload(["-c", by_path["Files & Folders/pictures"][0], picture])
        self.assertUploadedAs(proc, ["listed.png"])
        copy = self.assertArrived("listed.png", picture)
        self.assertEqual(os.path.dirname(copy), self.server.upload_dirs["pictures"])


if __name__ == "__main__":
    harness.main()
