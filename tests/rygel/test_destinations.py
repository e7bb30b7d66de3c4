"""Where uploads go on a real Rygel: a folder found by browsing, the DLNA
"any container", and the tool's own choice among the root's children."""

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

    def test_automatic_choice_takes_playlists_which_refuses_items(self):
        # Rygel's root holds the restricted "Files & Folders" and the
        # unrestricted "Playlists", which takes no items: the choice falls
        # on it, CreateObject is refused, and nothing is uploaded.
        unrestricted = [child for child in self.server.browse("0")
                        if child.kind == "container" and not child.restricted]
        self.assertEqual([(c.id, c.title) for c in unrestricted],
                         [("virtual-parent:object.item.playlistItem", "Playlists")])
        song = uploading.write_file(self.work, "song.mp3", 1000)
        proc = self.upload([song])
        self.assertEqual(
            proc.stdout,
            uploading.context_line("lo", "127.0.0.1") +
            b"Automatically choosing 'Playlists' (virtual-parent:object.item.playlistItem)"
            b" as destination.\n")
        self.assertIn(b"CreateObject call failed: Object creation in "
                      b"virtual-parent:object.item.playlistItem not allowed", proc.stderr)
        self.assertEqual(self.server.uploads(), [])
        self.assertEqual(self.server.files(), {})


if __name__ == "__main__":
    harness.main()
