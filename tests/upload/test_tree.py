# SPDX-License-Identifier: GPL-2.0-or-later
"""A tree uploaded with -r as containers on the fixture server: the class
made after the destination's createClass, containers already there used,
a destination that takes no containers getting the files side by side with
one line; and --skip-existing: what counts as on the server already, the
Browse of a container read once and in pages, servers that answer in pages
of their own or claim children without end, and a container that cannot be
read."""

import os

import harness
import upload_lib
from upload_lib import container, didl

FLAT = "Container '%s' takes no containers; the files of the folders go into it side by side"
ALREADY = "Skipped (already on the server)."

# The tree the tests upload: three levels, files of one name in two folders.
TREE = ["lib/a.mp3", "lib/x/01.mp3", "lib/x/y/01.mp3", "lib/z/01.mp3"]


def item_with_size(object_id, title, size, parent="c"):
    return ('<item id="%s" parentID="%s" restricted="0"><dc:title>%s</dc:title>'
            '<upnp:class>object.item.audioItem.musicTrack</upnp:class>'
            '<res protocolInfo="http-get:*:audio/mpeg:*" size="%d">http://example.invalid/%s</res></item>'
            % (object_id, parent, harness.xml_escape(title), size, object_id))


def created(server):
    """What each CreateObject asked for: (kind, ContainerID, title, class)."""
    return [(made.kind, container, made.title, made.upnp_class)
            for made, container in upload_lib.created_objects(server)]


def browses(server):
    """Every Browse: (ObjectID, BrowseFlag, StartingIndex, RequestedCount)."""
    return [tuple(upload_lib.args(r)[name] for name in ("ObjectID", "BrowseFlag", "StartingIndex", "RequestedCount"))
            for r in server.requests("Browse")]


def children(object_id, start=0):
    return (object_id, "BrowseDirectChildren", str(start), "500")


def metadata(object_id):
    return (object_id, "BrowseMetadata", "0", "0")


class TreeTest(upload_lib.UploadTest):

    def build(self, files, size=4096):
        for relative in files:
            os.makedirs(os.path.dirname(os.path.join(self.files_dir, relative)), exist_ok=True)
            self.media_file(relative, size)

    def test_folders_become_containers(self):
        self.build(TREE)
        # The fixture names each new object item-N, N counting CreateObject.
        tree = lambda cls, into="c": [  # noqa: E731
            ("container", into, "lib", cls), ("item", "item-1", "a.mp3", "object.item.audioItem.musicTrack"),
            ("container", "item-1", "x", cls), ("item", "item-3", "01.mp3", "object.item.audioItem.musicTrack"),
            ("container", "item-3", "y", cls), ("item", "item-5", "01.mp3", "object.item.audioItem.musicTrack"),
            ("container", "item-1", "z", cls), ("item", "item-7", "01.mp3", "object.item.audioItem.musicTrack")]
        flat = [("item", "c", "a.mp3", "object.item.audioItem.musicTrack")] + \
            [("item", "c", "01.mp3", "object.item.audioItem.musicTrack")] * 3
        storage, plain = "object.container.storageFolder", "object.container"
        # (what, the destination's createClass entries, what is made, errors)
        cases = [
            ("no createClass: anything", [], tree(storage), []),
            ("object.container only, as Rygel", [("object.item.audioItem", "0"), ("object.container", "0")],
             tree(plain), []),
            ("object.container with derived ones", ["object.item", "object.container"], tree(storage), []),
            ("the storage folder itself", [("object.container.storageFolder", "0"), "object.item"], tree(storage), []),
            ("items only", ["object.item.audioItem"], flat, [FLAT % "c"]),
            ("another kind of container only", [("object.container.album.musicAlbum", "0"), "object.item"], flat,
             [FLAT % "c"]),
        ]
        for what, classes, made, errors in cases:
            with self.subTest(what):
                server = self.start_server({
                    "BrowseMetadata:c": {"result": didl(container("c", "Uploads", create_classes=classes))},
                    "Browse:c": {"result": didl()}})
                run = self.upload("-u", server.udn, "-c", "c", "-r", self.at("lib"))
                self.assertEqual(run.status, 0, run.process.describe())
                self.assertEqual(run.errors, errors)
                self.assertEqual(run.progress(), "".join("Uploading %s: Done.\n" % name for name in TREE))
                self.assertEqual(created(server), made)
                # The destination is looked at once; containers made are
                # known to be empty and never browsed.
                self.assertEqual(browses(server), [metadata("c")] + ([children("c")] if not errors else []))

    def at(self, relative):
        return os.path.join(self.files_dir, relative)

    def test_containers_there_already_are_used(self):
        self.build(TREE + ["other/b.mp3"])
        server = self.start_server({
            "BrowseMetadata:c": {"result": didl(container("c", "Uploads"))},
            # An item of the folder's title is no container; the first of
            # two containers of one title is taken.
            "Browse:c": {"result": didl(upload_lib.item("lib"), container("old-lib", "lib", parent="c"),
                                        container("second-lib", "lib", parent="c"))},
            "Browse:old-lib": {"result": didl(container("old-x", "x", parent="old-lib"))},
            "Browse:old-x": {"result": didl(container("old-y", "y", parent="old-x"))},
            "Browse:old-y": {"result": didl()}})
        run = self.upload("-u", server.udn, "-c", "c", "-r", self.at("lib"), self.at("other"))
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.errors, [])
        track = "object.item.audioItem.musicTrack"
        self.assertEqual(created(server), [
            ("item", "old-lib", "a.mp3", track), ("item", "old-x", "01.mp3", track),
            ("item", "old-y", "01.mp3", track), ("container", "old-lib", "z", "object.container.storageFolder"),
            ("item", "item-4", "01.mp3", track), ("container", "c", "other", "object.container.storageFolder"),
            ("item", "item-6", "b.mp3", track)])
        # Each container once, however many files go into it; the one at
        # the end of a path needs no look inside without --skip-existing.
        self.assertEqual(browses(server), [metadata("c"), children("c"), children("old-lib"), children("old-x")])

    def test_automatic_choice_for_the_tree(self):
        # In upload order: a.mp3, clip.mkv, cover.jpg.
        self.build(["lib/cover.jpg", "lib/a.mp3", "lib/clip.mkv"])
        music = container("music", "Music", create_classes=["object.item.audioItem", ("object.container", "0")])
        photos = container("photos", "Photos", create_classes=["object.item.imageItem", ("object.container", "0")])
        only_items = container("items", "Items", create_classes=["object.item"])
        # (what, the root's children, choice lines, errors, (kind, parent) of each CreateObject)
        cases = [
            ("the first file's kind takes the tree", [music, photos],
             ["Automatically choosing 'Music' (music) as destination."], [],
             [("container", "music"), ("item", "item-1"), ("item", "item-1"), ("item", "item-1")]),
            ("where the choice takes no containers, each kind goes where it goes", [music, only_items, photos],
             ["Automatically choosing 'Music' (music) as destination.",
              "Automatically choosing 'Items' (items) as destination.",
              "Automatically choosing 'Photos' (photos) as destination."],
             [FLAT % "items"], [("item", "items"), ("item", "items"), ("item", "photos")]),
            ("the server picks the folder", [], ["Automatically choosing 'any container' (DLNA.ORG_AnyContainer) "
                                                 "as destination."],
             [FLAT % "DLNA.ORG_AnyContainer"], [("item", "DLNA.ORG_AnyContainer")] * 3),
        ]
        for what, root, choices, errors, made in cases:
            with self.subTest(what):
                scenario = {"Browse:0": {"result": didl(*root)}}
                for object_id in ("music", "photos", "items"):
                    scenario["Browse:" + object_id] = {"result": didl()}
                scenario["BrowseMetadata:music"] = {"result": didl(music)}
                scenario["BrowseMetadata:photos"] = {"result": didl(photos)}
                scenario["BrowseMetadata:items"] = {"result": didl(only_items)}
                server = self.start_server(scenario)
                run = self.upload("-u", server.udn, "-r", self.at("lib"))
                self.assertEqual(run.status, 0, run.process.describe())
                self.assertEqual(run.choices(), choices)
                self.assertEqual(run.errors, errors)
                self.assertEqual([(kind, parent) for kind, parent, _, _ in created(server)], made)

    def test_container_refused(self):
        # The destination claims to take containers, and then refuses one:
        # the files of that folder are not uploaded, the others are.
        self.build(TREE)
        server = self.start_server({
            "BrowseMetadata:c": {"result": didl(container("c", "Uploads"))},
            "Browse:c": {"result": didl(container("old-lib", "lib", parent="c"))},
            "Browse:old-lib": {"result": didl()},
            "CreateObject.2": {"fault-code": 712, "fault-description": "Bad metadata"}})
        run = self.upload("-u", server.udn, "-c", "c", "-r", self.at("lib"))
        self.assertEqual(run.status, 1, run.process.describe())
        self.assertEqual(run.errors, ["CreateObject for folder 'x' in container 'old-lib' failed: Bad metadata"])
        self.assertEqual(run.closing, "2 of 4 files not uploaded")
        self.assertEqual(run.progress(), "Uploading lib/a.mp3: Done.\nUploading lib/z/01.mp3: Done.\n")
        # The refused folder is asked for once, not once per file below it.
        self.assertEqual([(kind, title) for kind, _, title, _ in created(server)],
                         [("item", "a.mp3"), ("container", "x"), ("container", "z"), ("item", "01.mp3")])

    def test_containers_not_allowed(self):
        # A server with uploads switched off refuses the first container:
        # the hints say what they say for refused items.
        self.build(TREE)
        server = self.start_server({"CreateObject": {"fault-code": 720,
                                                     "fault-description": "Object creation in c not allowed"}})
        run = self.upload("-u", server.udn, "-c", "c", "-r", self.at("lib"))
        self.assertEqual(run.status, 1, run.process.describe())
        self.assertEqual(run.errors, ["CreateObject for folder 'lib' in container 'c' failed: "
                                      "Object creation in c not allowed"])
        self.assertEqual(run.closing, "4 of 4 files not uploaded")
        self.assertIn("Hint: the server refused items in container 'c'; list its folders with --list -u %s and "
                      "name another with -c\n" % server.udn, run.stderr)
        self.assertIn("Hint: every container tried refused the items as not allowed;", run.stderr)
        self.assertEqual(len(server.requests("CreateObject")), 1)

    def test_import_refused_in_a_new_container(self):
        # Rygel reads a folder it has just made again and drops the items
        # it does not find on its disk yet: their import is refused.
        self.build(["lib/a.mp3", "lib/b.mp3"])
        refused = {"fault-code": 714, "fault-description": "invalid for importing"}
        gone = {"fault-code": 701, "fault-description": "No such object"}
        # (what, scenario, status, errors, progress, titles asked for, items removed)
        cases = [
            ("made again, once", {"ImportResource.1": refused, "DestroyObject.1": gone}, 0, [],
             "Uploading lib/a.mp3: Done.\nUploading lib/b.mp3: Done.\n", ["lib", "a.mp3", "a.mp3", "b.mp3"],
             ["item-2"]),
            ("refused again", {"ImportResource.1": refused, "ImportResource.2": refused}, 1,
             ["Failed to start file transfer: invalid for importing"], "Uploading lib/b.mp3: Done.\n",
             ["lib", "a.mp3", "a.mp3", "b.mp3"], ["item-2", "item-3"]),
        ]
        for what, scenario, status, errors, progress, asked, removed in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                run = self.upload("-u", server.udn, "-c", "c", "-r", self.at("lib"))
                self.assertEqual(run.status, status, run.process.describe())
                self.assertEqual(run.errors, errors)
                self.assertEqual(run.progress(), progress)
                self.assertEqual([title for _, _, title, _ in created(server)], asked)
                self.assertEqual([upload_lib.args(r)["ObjectID"] for r in server.requests("DestroyObject")],
                                 removed)
        # In a container that was there, a refusal is the file's end, as ever.
        song = self.media_file("song.mp3")
        server = self.start_server({"ImportResource.1": refused})
        run = self.upload("-u", server.udn, "-c", "c", song)
        self.assertEqual(run.errors, ["Failed to start file transfer: invalid for importing"])
        self.assertEqual(len(server.requests("CreateObject")), 1)

    def test_skip_existing(self):
        self.build(["track-1.mp3", "track-2.mp3", "track-9.mp3"])
        self.media_file("track-3.mp3", 5000)
        files = [self.at(name) for name in ("track-1.mp3", "track-2.mp3", "track-3.mp3", "track-9.mp3")]
        # (what, the scenario of container c, arguments, lines, closing
        # error, the titles uploaded, Browse requests)
        cases = [
            ("same title and size: skipped, another size: uploaded", {"item-count": 3}, [],
             [ALREADY, ALREADY, "Done.", "Done."], "2 files already on the server", ["track-3.mp3", "track-9.mp3"],
             [children("c")]),
            ("in pages smaller than asked", {"item-count": 1234, "page-size": 100}, [],
             [ALREADY, ALREADY, "Done.", ALREADY], "3 files already on the server", ["track-3.mp3"], [children("c", n) for n in range(0, 1300, 100)]),
            ("no TotalMatches: read until a page is short", {"item-count": 1234, "total-matches": 0}, [],
             [ALREADY, ALREADY, "Done.", ALREADY], "3 files already on the server", ["track-3.mp3"],
             [children("c", n) for n in (0, 500, 1000)]),
            ("a title given is what counts", {"item-count": 3}, ["-i", "track-2.mp3"],
             [ALREADY, ALREADY, "Done.", ALREADY], "3 files already on the server", ["track-2.mp3"],
             [children("c")]),
            ("no item of that title", {"item-count": 3, "item-title": "other-@K@.mp3"}, [],
             ["Done."] * 4, None, ["track-1.mp3", "track-2.mp3", "track-3.mp3", "track-9.mp3"], [children("c")]),
        ]
        for what, listing, argv, endings, summary, uploaded, browsed in cases:
            with self.subTest(what):
                server = self.start_server({"Browse:c": listing})
                run = self.upload("-u", server.udn, "-c", "c", "--skip-existing", *argv, *files)
                self.assertEqual(run.status, 0, run.process.describe())
                self.assertEqual(run.progress(), "".join(
                    "Uploading %s: %s\n" % (os.path.basename(path), ending) for path, ending in zip(files, endings)))
                self.assertEqual(run.errors, [summary] if summary else [])
                self.assertIsNone(run.closing)
                self.assertEqual([title for kind, _, title, _ in created(server)], uploaded)
                self.assertEqual(browses(server), browsed)

    def test_skip_existing_on_a_terminal(self):
        # The line of a file left out is a finished line like any other.
        self.build(["track-1.mp3"])
        self.media_file("track-2.mp3", 5000)
        server = self.start_server({"Browse:c": {"item-count": 2}})
        run = self.upload("-u", server.udn, "-c", "c", "--skip-existing", self.at("track-1.mp3"),
                          self.at("track-2.mp3"), terminal=(24, 80))
        self.assertEqual(run.status, 0, run.process.describe())
        screen = run.screen()
        self.assert_whole_redraws(screen)
        self.assertEqual([line for line in screen.lines if line.startswith(("Uploading ", "upnp-upload: "))],
                         ["Uploading track-1.mp3: " + ALREADY, "Uploading track-2.mp3: Done.",
                          "upnp-upload: 1 file already on the server"])

    def test_skip_existing_in_the_tree(self):
        self.build(["lib/a.mp3", "lib/b.mp3", "lib/x/a.mp3"])
        server = self.start_server({
            "BrowseMetadata:c": {"result": didl(container("c", "Uploads"))},
            "Browse:c": {"result": didl(container("old-lib", "lib", parent="c"))},
            "Browse:old-lib": {"result": didl(item_with_size("i1", "a.mp3", 4096, "old-lib"),
                                              container("old-x", "x", parent="old-lib"))},
            # Same title, another size: not the file.
            "Browse:old-x": {"result": didl(item_with_size("i2", "a.mp3", 4095, "old-x"))}})
        run = self.upload("-u", server.udn, "-c", "c", "-r", "--skip-existing", self.at("lib"))
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.progress(), "Uploading lib/a.mp3: %s\nUploading lib/b.mp3: Done.\n"
                                         "Uploading lib/x/a.mp3: Done.\n" % ALREADY)
        self.assertEqual(run.errors, ["1 file already on the server"])
        self.assertEqual([(parent, title) for _, parent, title, _ in created(server)],
                         [("old-lib", "b.mp3"), ("old-x", "a.mp3")])
        self.assertEqual(browses(server), [metadata("c"), children("c"), children("old-lib"), children("old-x")])

    def test_skip_existing_with_servers_that_do_not_tell(self):
        song = self.media_file("track-1.mp3")
        # (what, scenario, arguments, status, errors, the song's line,
        # number of Browse requests)
        cases = [
            ("claims children without end", {"Browse:c": {"item-count": 600, "total-matches": 10 ** 9,
                                                          "repeat-page": True}},
             ["-c", "c"], 0,
             ["Container 'c' holds more than 100000 children; only the first 100000 are looked at",
              "2 files already on the server"], ALREADY, 200),
            ("a child at a time without end", {"Browse:c": {"item-count": 5000, "page-size": 1}}, ["-c", "c"], 0,
             ["Container 'c' holds more than 1000 children; only the first 1000 are looked at",
              "2 files already on the server"], ALREADY, 1000),
            ("cannot be read", {"Browse:c": {"fault-code": 720, "fault-description": "Cannot process"}},
             ["-c", "c"], 1, ["Failed to browse container 'c': Cannot process"], None, 1),
            ("the server picks the folder", {}, ["-c", "DLNA.ORG_AnyContainer"], 0,
             ["--skip-existing cannot look into DLNA.ORG_AnyContainer, where the server picks the folder: "
              "its files are uploaded"], "Done.", 0),
        ]
        for what, scenario, argv, status, errors, ending, browsed in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                run = self.upload("-u", server.udn, "--skip-existing", *argv, song, song)
                self.assertEqual(run.status, status, run.process.describe())
                self.assertEqual(run.errors, errors)
                # The song named twice: both times on the server already, or
                # both uploaded where nothing can be looked into.
                self.assertEqual(run.progress(), "" if ending is None else "Uploading track-1.mp3: %s\n" % ending * 2)
                self.assertEqual(len(server.requests("Browse")), browsed)
                if status == 1:
                    self.assertEqual(run.closing, "2 of 2 files not uploaded")


if __name__ == "__main__":
    harness.main()
