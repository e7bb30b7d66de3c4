# SPDX-License-Identifier: GPL-2.0-or-later
"""Folders named with -r: which files of the tree are uploaded and in which
order, what is left out (hidden entries, links to folders, files that are not
media), a folder that cannot be read, how the files found are named on their
lines, and how all that shows in the summary and the exit status. Without -r
a folder is refused, before the server is searched."""

import os
import shutil
import unittest

import harness
import upload_lib

NOT_MEDIA = "Failed to guess UPnP class for file '%s'"
FOLDER = "'%s' is a folder; -r uploads the media files inside it"
# "files" for every count: scripts read the line in one form.
SKIPPED = "skipped %d files that are not media in %s"
UNREADABLE = "Failed to read folder '%s': Permission denied"

# A trailing "/" makes a folder, "name -> target" a symbolic link; the rest
# are files. Uppercase sorts before lowercase and "é" after "z" in bytes,
# and a folder "b" before "b-side.mp3" before "b.mp3".
TREE = [
    "tree/",
    "tree/a.mp3",
    "tree/b/",
    "tree/b/c.flac",
    "tree/b/d/",
    "tree/b/d/e.jpg",
    "tree/b/notes.txt",
    "tree/b/up -> ..",
    "tree/b-side.mp3",
    "tree/b.mp3",
    "tree/cover.pdf",
    "tree/f.mp3",
    "tree/link.mp3 -> ../outside.mp3",
    "tree/more -> b",
    "tree/readme.txt",
    "tree/Zebra.png",
    "tree/\u00e9.mp3",
    "tree/.hidden.mp3",
    "tree/.secret/",
    "tree/.secret/x.mp3",
    "outside.mp3",
    "docs/",
    "docs/a.txt",
]

# The files of "tree" in upload order, and the file each title's bytes are from.
UPLOADED = [
    ("Zebra.png", "tree/Zebra.png"),
    ("a.mp3", "tree/a.mp3"),
    ("c.flac", "tree/b/c.flac"),
    ("e.jpg", "tree/b/d/e.jpg"),
    ("b-side.mp3", "tree/b-side.mp3"),
    ("b.mp3", "tree/b.mp3"),
    ("f.mp3", "tree/f.mp3"),
    ("link.mp3", "outside.mp3"),
    ("\u00e9.mp3", "tree/\u00e9.mp3"),
]


def skipped(count, folder):
    return SKIPPED % (count, folder)


def titles(server):
    """The titles of the items asked for, in order: the folders' containers left out."""
    return [made.title for made, _ in upload_lib.created_objects(server) if made.kind == "item"]


class FoldersTest(upload_lib.UploadTest):

    def build(self, entries):
        for entry in entries:
            path = os.path.join(self.files_dir, entry.partition(" -> ")[0].rstrip("/"))
            if " -> " in entry:
                os.symlink(entry.partition(" -> ")[2], path)
            elif entry.endswith("/"):
                os.mkdir(path)
            else:
                self.media_file(path)

    def at(self, relative):
        return os.path.join(self.files_dir, relative)

    def test_tree(self):
        self.build(TREE)
        tree, docs = self.at("tree"), self.at("docs")
        tree_lines = [skipped(2, tree), skipped(1, tree + "/b")]
        # (what, arguments after the UDN, status, errors, closing line,
        # (title, file whose bytes it got) in upload order)
        cases = [
            ("the whole tree", ["-r", tree], 0, tree_lines, None, UPLOADED),
            ("named non-media counts, found ones do not", ["--recursive", self.at("docs/a.txt"), tree], 1,
             # Everything named is looked at in order before the first file starts.
             [NOT_MEDIA % self.at("docs/a.txt")] + tree_lines, "1 of 10 files not uploaded", UPLOADED),
            ("a missing file among folders", ["-r", docs, self.at("missing.mp3"), tree + "/b/d"], 1,
             [skipped(1, docs), "File %s does not exist" % self.at("missing.mp3")], "1 of 2 files not uploaded",
             [("e.jpg", "tree/b/d/e.jpg")]),
            ("without -r a folder is refused", [tree, self.at("tree/a.mp3")], 1, [FOLDER % tree],
             "1 of 2 files not uploaded", [("a.mp3", "tree/a.mp3")]),
            ("a named link to a folder is walked", ["-r", self.at("tree/more")], 0,
             [skipped(1, self.at("tree/more"))], None, [("c.flac", "tree/b/c.flac"), ("e.jpg", "tree/b/d/e.jpg")]),
            ("a hidden folder named is walked", ["-r", self.at("tree/.secret")], 0, [], None,
             [("x.mp3", "tree/.secret/x.mp3")]),
        ]
        for what, argv, status, errors, closing, uploaded in cases:
            with self.subTest(what):
                server = self.start_server()
                run = self.upload("-u", server.udn, "-c", "c", *argv)
                self.assertEqual(run.status, status, run.process.describe())
                self.assertEqual(run.errors, errors)
                self.assertEqual(run.closing, closing)
                self.assertEqual(titles(server), [title for title, _ in uploaded])
                for ordinal, (title, source) in enumerate(uploaded, 1):
                    with open(self.at(source), "rb") as data:
                        self.assertEqual(server.stored(ordinal), data.read(), title)

    def test_nothing_to_upload(self):
        # Folders without media ask the server nothing; it is not even searched.
        self.build(["docs/", "docs/a.txt", "docs/b.pdf", "empty/"])
        server = self.start_server()
        run = self.upload("-u", server.udn, "-r", self.at("docs"), self.at("empty"))
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.errors, [skipped(2, self.at("docs"))])
        self.assertIsNone(run.closing)
        self.assertEqual(run.stdout, "")
        self.assertEqual(server.requests(), [])

    def test_names_below_the_folder(self):
        # Files of one name in different folders are told apart on their
        # lines; their items keep the file's name, or the title given.
        self.build(["album/", "album/cd1/", "album/cd1/01.wav", "album/cd2/", "album/cd2/01.wav",
                    "single/", "single/01.wav"])
        # (what, arguments after the container, the lines, the titles)
        cases = [
            ("a folder named relative", ["-r", "album", "single/01.wav"],
             ["album/cd1/01.wav", "album/cd2/01.wav", "01.wav"], ["01.wav"] * 3),
            ("a folder named by its path, with a title", ["-r", "-i", "Song", self.at("album") + "/"],
             ["album/cd1/01.wav", "album/cd2/01.wav"], ["Song"] * 2),
            ("a folder named inside a folder", ["-r", "album/cd2", "single"],
             ["cd2/01.wav", "single/01.wav"], ["01.wav"] * 2),
        ]
        for what, argv, lines, uploaded in cases:
            with self.subTest(what):
                server = self.start_server()
                run = self.upload("-u", server.udn, "-c", "c", *argv, cwd=self.files_dir)
                self.assertEqual(run.status, 0, run.process.describe())
                self.assertEqual(run.progress(), "".join("Uploading %s: Done.\n" % line for line in lines))
                self.assertEqual(titles(server), uploaded)

    def test_server_not_found_counts_the_files_found(self):
        self.build(TREE)
        run = self.upload("-t", "1", "-u", "uuid:nobody-here", "-r", self.at("tree"), self.at("docs/a.txt"))
        self.assertEqual(run.status, 2, run.process.describe())
        self.assertEqual(run.closing, "10 of 10 files not uploaded")

    def test_folder_mounted_inside_itself(self):
        # No link leads back, yet the walk would meet the folder again and
        # again; the mount is made in a mount namespace of the tool's own.
        if os.getuid() != 0 or not shutil.which("unshare"):
            raise unittest.SkipTest("needs root to mount")
        self.build(["music/", "music/a.mp3", "music/inner/", "music/z.mp3"])
        server = self.start_server()
        music = self.at("music")
        process = harness.Process(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   'mount --bind "$1" "$1/inner" && shift && exec "$@"', "sh", music,
                                   upload_lib.UPLOAD, "-u", server.udn, "-c", "c", "-r", music], name="upnp-upload")
        self.addCleanup(process.stop)
        run = upload_lib.Run(process).wait()
        self.assert_clean(run)
        self.assertEqual(run.status, 0, process.describe())
        self.assertEqual(run.errors, [])
        self.assertEqual(titles(server), ["a.mp3", "z.mp3"])

    def test_unreadable_folder(self):
        # Only another user meets the folder's mode; root reads anything.
        if os.getuid() != 0 or not shutil.which("setpriv"):
            raise unittest.SkipTest("needs root to run the tool as another user")
        for directory in (self.tmp, self.files_dir):
            os.chmod(directory, 0o755)
        self.build(["tree/", "tree/a.mp3", "tree/locked/", "tree/locked/secret.mp3", "tree/names/",
                    "tree/names/listed.mp3", "tree/z.mp3"])
        locked, names = self.at("tree/locked"), self.at("tree/names")
        os.chmod(locked, 0o700)
        # Its names can be read, but nothing about the entries they name.
        os.chmod(names, 0o744)
        # (what, folders named, errors, titles uploaded)
        cases = [
            ("the rest of the walk goes on", [self.at("tree")],
             [UNREADABLE % locked, UNREADABLE % names, "2 folders could not be read; their files are not uploaded"],
             ["a.mp3", "z.mp3"]),
            ("nothing else to upload", [locked],
             [UNREADABLE % locked, "1 folder could not be read; its files are not uploaded"], []),
        ]
        for what, named, errors, uploaded in cases:
            with self.subTest(what):
                server = self.start_server()
                process = harness.Process(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                           upload_lib.UPLOAD, "-u", server.udn, "-c", "c", "-r", *named],
                                          name="upnp-upload",
                                          # Not root's settings, which that user may not touch.
                                          env={"GSETTINGS_BACKEND": "memory", "HOME": self.tmp})
                self.addCleanup(process.stop)
                run = upload_lib.Run(process).wait()
                self.assert_clean(run)
                self.assertEqual(run.status, 1, process.describe())
                self.assertEqual(run.errors, errors)
                # Every file the run set out to upload was uploaded.
                self.assertIsNone(run.closing)
                self.assertEqual(titles(server), uploaded)


if __name__ == "__main__":
    harness.main()
