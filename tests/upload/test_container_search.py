# SPDX-License-Identifier: GPL-2.0-or-later
"""Choosing the destination container: the one Browse of the root's direct
children; for each kind of media the last unrestricted container whose
upnp:createClass takes the file's class wins, DLNA.ORG_AnyContainer when
none does; and every way the search can fail."""

import harness
import upload_lib
from upload_lib import container, didl, item, resource

BROWSE_ARGUMENTS = [
    ["ObjectID", "0"],
    ["BrowseFlag", "BrowseDirectChildren"],
    ["Filter", "*"],
    ["StartingIndex", "0"],
    ["RequestedCount", "0"],
    ["SortCriteria", ""],
]

NO_CONTAINER = "Failed to find a suitable container for upload."
ANY_CONTAINER = "DLNA.ORG_AnyContainer"
CHOOSING_ANY = "Automatically choosing 'any container' (DLNA.ORG_AnyContainer) as destination."

MUSIC_TRACK = "object.item.audioItem.musicTrack"
IMAGE = "object.item.imageItem"
VIDEO = "object.item.videoItem"


def choosing(title, object_id):
    return "Automatically choosing '%s' (%s) as destination." % (title, object_id)


def container_ids(server):
    """The ContainerID of every CreateObject the fixture saw, in order."""
    return [upload_lib.args(r)["ContainerID"] for r in server.requests("CreateObject")]


def item_classes(server):
    """The upnp:class of the item of every CreateObject, in order."""
    return [made.upnp_class if made.kind == "item" else None
            for made, _ in upload_lib.created_objects(server)]


class ContainerSearchTest(upload_lib.UploadTest):

    def test_choice_among_the_root_children(self):
        # (what, Browse Result, lines printed, container of the new item)
        cases = [
            ("one unrestricted", didl(container("music", "Music")),
             [choosing("Music", "music")], "music"),
            ("the last unrestricted wins", didl(container("a", "First"), container("b", "Second")),
             [choosing("First", "a"), choosing("Second", "b")], "b"),
            ("restricted ones are skipped",
             didl(container("r1", "Locked", restricted=True), container("open", "Open"),
                  container("r2", "Locked too", restricted=True)),
             [choosing("Open", "open")], "open"),
            ("items do not qualify",
             didl(item("song", resource("http://x/1")), container("c", "Box"), item("other")),
             [choosing("Box", "c")], "c"),
            ("title with markup", didl(container("odd id", "Rock & <Roll>")),
             [choosing("Rock & <Roll>", "odd id")], "odd id"),
        ]
        for what, result, lines, chosen in cases:
            with self.subTest(what):
                server = self.start_server({"Browse": {"result": result}})
                run = self.upload("-u", server.udn, self.media_file("a.mp3"), self.media_file("b.mp3"))
                self.assertEqual(run.status, 0)
                self.assertEqual(run.choices(), lines)
                self.assertEqual(run.errors, [])
                browses = server.requests("Browse")
                self.assertEqual([b["args"] for b in browses], [BROWSE_ARGUMENTS])
                # The chosen id is the parent of every item of the run.
                self.assertEqual(container_ids(server), [chosen, chosen])

    def test_choice_by_create_class(self):
        # (what, Browse Result, lines printed, container of the song's item)
        playlists = container("pl", "Playlists", create_classes=[("object.container", "0")])
        cases = [
            ("the class itself", didl(container("m", "Music", create_classes=[(MUSIC_TRACK, "0")]),
                                      container("p", "Photos", create_classes=[(IMAGE, "0")])),
             [choosing("Music", "m")], "m"),
            ("a base class with includeDerived",
             didl(container("m", "Music", create_classes=["object.item.audioItem"]),
                  container("v", "Videos", create_classes=[VIDEO])),
             [choosing("Music", "m")], "m"),
            ("includeDerived spelled true", didl(container("m", "Items", create_classes=[("object.item", "true")])),
             [choosing("Items", "m")], "m"),
            ("a base class without includeDerived",
             didl(container("open", "Open"),
                  container("m", "Audio", create_classes=[("object.item.audioItem", "0")]),
                  container("n", "No flag", create_classes=[("object.item.audioItem", None)])),
             [choosing("Open", "open")], "open"),
            ("a name that is no base class", didl(container("m", "Audio", create_classes=["object.item.audio"])),
             [CHOOSING_ANY], ANY_CONTAINER),
            ("one of several classes", didl(container("m", "Mixed", create_classes=[
                (IMAGE, "0"), ("object.container", "1"), (MUSIC_TRACK, "0")])),
             [choosing("Mixed", "m")], "m"),
            ("only containers: the one before", didl(container("open", "Open"), playlists),
             [choosing("Open", "open")], "open"),
            ("only containers, nothing before", didl(playlists), [CHOOSING_ANY], ANY_CONTAINER),
            ("none takes the song",
             didl(container("p", "Photos", create_classes=[IMAGE]), container("r", "Locked", restricted=True),
                  playlists),
             [CHOOSING_ANY], ANY_CONTAINER),
            ("only items", didl(item("i1", resource("http://x/1")), item("i2")), [CHOOSING_ANY], ANY_CONTAINER),
            ("only restricted containers",
             didl(container("r1", "A", restricted=True), container("r2", "B", restricted=True)),
             [CHOOSING_ANY], ANY_CONTAINER),
            ("no children at all", didl(), [CHOOSING_ANY], ANY_CONTAINER),
        ]
        for what, result, lines, chosen in cases:
            with self.subTest(what):
                server = self.start_server({"Browse": {"result": result}})
                run = self.upload("-u", server.udn, self.media_file("a.mp3"), self.media_file("b.mp3"))
                self.assertEqual(run.status, 0, run.process.describe())
                self.assertEqual(run.choices(), lines)
                self.assertEqual(run.errors, [])
                self.assertEqual(len(server.requests("Browse")), 1)
                self.assertEqual(container_ids(server), [chosen, chosen])

    def test_choice_per_kind_of_media(self):
        # (what, Browse Result, files, lines and files in the order shown,
        # container of each item)
        music = container("m", "Music", create_classes=["object.item.audioItem"])
        photos = container("p", "Photos", create_classes=[(IMAGE, "0")])
        cases = [
            ("each kind its folder", didl(music, photos, container("pl", "Playlists",
                                                                   create_classes=[("object.container", "0")])),
             ["a.mp3", "b.png", "c.mp3", "d.mkv", "e.png"],
             [choosing("Music", "m"), "a.mp3", choosing("Photos", "p"), "b.png", "c.mp3", CHOOSING_ANY, "d.mkv",
              "e.png"],
             ["m", "p", "m", ANY_CONTAINER, "p"]),
            ("one folder for all is named once", didl(container("a", "First"), container("b", "Second")),
             ["a.png", "b.mp3", "c.mkv"],
             [choosing("First", "a"), choosing("Second", "b"), "a.png", "b.mp3", "c.mkv"], ["b", "b", "b"]),
            ("a candidate of before is named again where it is taken", didl(container("o", "Open"), music),
             ["a.mp3", "b.png"],
             [choosing("Open", "o"), choosing("Music", "m"), "a.mp3", choosing("Open", "o"), "b.png"], ["m", "o"]),
            ("the server picks for both", didl(photos), ["a.mp3", "b.mkv", "c.png"],
             [CHOOSING_ANY, "a.mp3", "b.mkv", choosing("Photos", "p"), "c.png"], [ANY_CONTAINER, ANY_CONTAINER, "p"]),
        ]
        for what, result, names, shown, chosen in cases:
            with self.subTest(what):
                server = self.start_server({"Browse": {"result": result}})
                run = self.upload("-u", server.udn, *[self.media_file(name) for name in names])
                self.assertEqual(run.status, 0, run.process.describe())
                self.assertEqual(run.errors, [])
                told = [line if line.startswith("Automatically ") else line.split(":")[0][len("Uploading "):]
                        for line in run.after_start().splitlines()]
                self.assertEqual(told, shown)
                self.assertEqual(len(server.requests("Browse")), 1)
                self.assertEqual(container_ids(server), chosen)
                kinds = {"mp3": MUSIC_TRACK, "png": IMAGE, "mkv": VIDEO}
                self.assertEqual(item_classes(server), [kinds[name.split(".")[1]] for name in names])

    def test_no_destination_ends_the_run(self):
        # (what, Browse scenario, criticals logged); the run ends before any
        # item is created.
        cases = [
            ("empty Result", {"result": ""}, None),
            ("not DIDL-Lite", {"result": "<html><body>x</body></html>"}, None),
            ("not XML at all", {"result": "just some text"}, None),
            ("SOAP fault", {"fault-code": 701, "fault-description": "No such object"},
             ["Failed to browse root container: No such object"]),
        ]
        for what, browse, expected in cases:
            with self.subTest(what):
                server = self.start_server({"Browse": browse})
                # Said once for the kind, and each of its files not uploaded.
                run = self.upload("-u", server.udn, self.media_file("a.mp3"), self.media_file("b.mp3"))
                self.assertEqual(run.status, 1)
                self.assertEqual(run.choices(), [])
                if expected is not None:
                    self.assertEqual(run.errors, expected)
                else:
                    # The parse failure, then that no container was found.
                    self.assertEqual(len(run.errors), 2, run.stderr)
                    self.assertTrue(run.errors[0].startswith("Failed to parse result DIDL from MediaServer: "),
                                    run.errors)
                    self.assertEqual(run.errors[1], NO_CONTAINER)
                self.assertEqual(run.closing, "2 of 2 files not uploaded")
                self.assertEqual(server.requests("CreateObject"), [])
                self.assertEqual(len(server.requests("Browse")), 1)

    def test_answer_without_result(self):
        server = self.start_server({"Browse": {"no-result": True}})
        run = self.upload("-u", server.udn, self.media_file("a.mp3"))
        self.assertEqual(run.status, 1)
        self.assertEqual(run.choices(), [])
        # How it is reported is open; that it is reported, and that nothing
        # goes on to item creation, is not.
        self.assertGreaterEqual(len(run.errors), 1, run.stderr)
        self.assertEqual(server.requests("CreateObject"), [])

    def test_container_without_title(self):
        server = self.start_server({"Browse": {"result": didl(container("untitled", None))}})
        run = self.upload("-u", server.udn, self.media_file("a.mp3"))
        self.assertEqual(run.status, 0)
        self.assertLessEqual(len(server.requests("CreateObject")), 1)

    def test_slow_browse_answer(self):
        server = self.start_server({"Browse": {"delay-ms": 2500}})
        run = self.upload("-u", server.udn, self.media_file("a.mp3"))
        self.assertEqual(run.status, 0)
        self.assertEqual(run.choices(), [choosing("Uploads", "uploads")])
        self.assertEqual(len(server.requests("Browse")), 1)
        self.assertEqual(len(server.requests("CreateObject")), 1)

    def test_container_id_option_skips_the_search(self):
        for option in (["-c", "given/id"], ["--container-id=given/id"]):
            with self.subTest(option):
                server = self.start_server({"Browse": {"result": didl(container("other", "Other"))}})
                run = self.upload("-u", server.udn, *option, self.media_file("a.mp3"), self.media_file("b.png"))
                self.assertEqual(run.status, 0)
                self.assertEqual(run.choices(), [])
                self.assertEqual(server.requests("Browse"), [])
                self.assertEqual(container_ids(server), ["given/id", "given/id"])


if __name__ == "__main__":
    harness.main()
