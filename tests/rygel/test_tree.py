# SPDX-License-Identifier: GPL-2.0-or-later
"""A music library uploaded to a real Rygel with -r: the folders become
containers of the same shape (on Rygel's disk and as Browse shows them),
a second run with --skip-existing adds nothing, and a file that has grown
since is uploaded again."""

import os
import signal

import harness
import rygel
import uploading

# Three levels below the folder named, and files of one name in two folders.
LIBRARY = {
    "Music/top.mp3": 3000,
    "Music/Abbey Road/CD1/01.mp3": 5000,
    "Music/Abbey Road/CD2/01.mp3": 6000,
    "Music/Abbey Road/cover.jpg": 700,
    "Music/Zappa/01.ogg": 4000,
}
# In upload order: a folder's entries in the byte order of their names.
ORDER = ["Music/Abbey Road/CD1/01.mp3", "Music/Abbey Road/CD2/01.mp3", "Music/Abbey Road/cover.jpg",
         "Music/Zappa/01.ogg", "Music/top.mp3"]
SKIPPED = "Skipped (already on the server)."


def without_uuid(name):
    """A name as Rygel stores it, "<uuid>-<title>", back to the title."""
    prefix = rygel._UUID_PREFIX.match(name)
    return name[prefix.end():] if prefix else name


class Tree(uploading.RygelTestCase):
    # Rygel reads each folder it makes again once the grace time is over.
    # What it reads while a file is being written there becomes an item
    # titled after the file's name on its disk ("<uuid>-01.mp3"), in place
    # of the one uploaded; without a grace time that is soon after the
    # folder was made, while its files are uploaded. The sizes of the items
    # come from that reading too, after the grace time.
    monitor_grace = 3

    def setUp(self):
        super().setUp()
        self.library = {}
        for relative, size in LIBRARY.items():
            folder = os.path.join(self.work, os.path.dirname(relative))
            os.makedirs(folder, exist_ok=True)
            self.library[relative] = uploading.write_file(folder, os.path.basename(relative), size,
                                                          seed=len(self.library))
        self.music = self.server.writable_folders()["music"]

    def on_disk(self):
        """Every file under the music folder by its path of titles: {path: size}."""
        top = self.server.upload_dirs["music"]
        found = {}
        for folder, _, names in os.walk(top):
            titles = [without_uuid(part) for part in os.path.relpath(folder, top).split(os.sep) if part != "."]
            for name in names:
                found["/".join(titles + [without_uuid(name)])] = os.path.getsize(os.path.join(folder, name))
        return found

    def browsed(self, object_id=None, path=()):
        """Every item below the music folder by its path of titles, as
        Browse shows it: {path: [sizes of its resources]}."""
        found = {}
        for child in self.server.browse(object_id or self.music.id):
            where = path + (child.title,)
            if child.kind == "container":
                found.update(self.browsed(child.id, where))
            else:
                sizes = sorted({int(res.get("size")) for res in child.element.findall("didl:res", rygel.NS)})
                found.setdefault("/".join(where), []).extend(sizes)
        return {where: sorted(sizes) for where, sizes in found.items()}

    def assertBrowsed(self, expected):
        """Browse shows every item with its size, which Rygel states once
        it has read the file from its disk again, after the grace time."""
        harness.wait_until(lambda: self.browsed() == expected, "the items with their sizes")
        self.assertEqual(self.browsed(), expected)

    def upload_library(self, *options, status=0):
        return self.upload(["-c", self.music.id, "-r", *options, "Music"], cwd=self.work, status=status)

    def test_library_as_a_tree_and_run_again(self):
        first = self.upload_library()
        self.assertUploadedAs(first, ORDER)
        # Each file arrived whole, in the folder of its own folder's title.
        arrived = harness.wait_until(lambda: self.on_disk() == LIBRARY and self.on_disk(),
                                     "the library on Rygel's disk")
        self.assertEqual(arrived, LIBRARY)
        for relative, path in self.library.items():
            folder = self.server.upload_dirs["music"]
            for part in relative.split("/"):
                folder = os.path.join(folder, [n for n in os.listdir(folder) if without_uuid(n) == part][0])
            with open(path, "rb") as want, open(folder, "rb") as got:
                self.assertTrue(want.read() == got.read(), relative)
        self.assertBrowsed({relative: [size] for relative, size in LIBRARY.items()})

        # The second run finds everything there and adds nothing.
        again = self.upload_library("--skip-existing")
        self.assertEqual(uploading.progress_report(again.stdout), [(name, SKIPPED) for name in ORDER])
        self.assertEqual(again.stderr, b"upnp-upload: 5 files already on the server\n", again.describe())
        self.assertEqual(self.on_disk(), LIBRARY)
        self.assertEqual(self.browsed(), {relative: [size] for relative, size in LIBRARY.items()})

        # A file that has grown since is uploaded again, beside its old copy.
        grown = "Music/Abbey Road/CD2/01.mp3"
        with open(self.library[grown], "ab") as out:
            out.write(b"\0" * 1000)
        third = self.upload_library("--skip-existing")
        self.assertEqual(uploading.progress_report(third.stdout),
                         [(name, "Done." if name == grown else SKIPPED) for name in ORDER])
        self.assertEqual(third.stderr, b"upnp-upload: 4 files already on the server\n", third.describe())
        expected = {relative: [size] for relative, size in LIBRARY.items()}
        expected[grown] = [LIBRARY[grown], LIBRARY[grown] + 1000]
        harness.wait_until(lambda: self.browsed() == expected, "both copies of %s" % grown)
        self.assertEqual(len(self.server.files()), len(LIBRARY) + 1)

    def test_stopped_and_run_again(self):
        # The second file is large, and Rygel is held still from the start
        # of its transfer until Ctrl-C has ended its line, so that the file
        # is in hand when the run is stopped, however fast the machine.
        second = "Music/Abbey Road/CD2/01.mp3"
        size = 256 * 1024 * 1024
        uploading.write_file(os.path.join(self.work, os.path.dirname(second)), "01.mp3", size, seed=9)
        library = dict(LIBRARY, **{second: size})
        stopped = self.start_upload(["-c", self.music.id, "-r", "Music"], cwd=self.work)
        stopped.wait_for(("Uploading %s: " % second).encode())
        rygel_pid = self.server.server_pid()
        os.kill(rygel_pid, signal.SIGSTOP)
        try:
            stopped.signal(signal.SIGINT)
            stopped.wait_for(b"Failed (interrupted).\n")
        finally:
            os.kill(rygel_pid, signal.SIGCONT)
        self.assertEqual(stopped.wait(), -signal.SIGINT, stopped.describe())
        self.assertEqual(uploading.progress_report(stopped.stdout),
                         [(ORDER[0], "Done."), (second, "Failed (interrupted).")])
        self.assertIn(b"upnp-upload: 4 of 5 files not uploaded\n", stopped.stderr)
        # The interrupted file's item went with it.
        self.assertBrowsed({ORDER[0]: [library[ORDER[0]]]})

        again = self.upload_library("--skip-existing")
        self.assertEqual(uploading.progress_report(again.stdout),
                         [(ORDER[0], SKIPPED)] + [(name, "Done.") for name in ORDER[1:]])
        self.assertEqual(again.stderr, b"upnp-upload: 1 file already on the server\n", again.describe())
        harness.wait_until(lambda: self.on_disk() == library, "the whole library on Rygel's disk")
        self.assertBrowsed({relative: [size] for relative, size in library.items()})

    def test_without_skip_existing_the_containers_are_used_again(self):
        self.upload_library()
        again = self.upload_library()
        self.assertUploadedAs(again, ORDER)
        # One container per folder still; every file twice.
        expected = {relative: [size, size] for relative, size in LIBRARY.items()}
        harness.wait_until(lambda: self.browsed() == expected, "every file twice in one tree")
        folders = [folder for folder, _, _ in os.walk(self.server.upload_dirs["music"])]
        self.assertEqual(len(folders), 1 + 5, folders)


if __name__ == "__main__":
    harness.main()
