# SPDX-License-Identifier: GPL-2.0-or-later
"""--list: the MediaServers on the network and whether they take uploads;
with --udn the folders of one, walked breadth-first within its limits; and
the hint when the automatic choice refuses items."""

import re

import harness
import upload_lib
from upload_lib import container, didl, item, resource

# Read by scripts: the same under every locale.
ANY_CONTAINER_LINE = ["DLNA.ORG_AnyContainer", "any container", "automatic choice"]
NO_FOLDER = ("MediaServer %s has no folder that takes new items: uploads are likely switched off "
             "in its settings")
CUT_NOTE = ("Note: the list stops at 3 levels below the root and 500 containers; "
            "the server has more.\n")


def listed(run):
    """The lines of a destination list, each split into its fields."""
    return [line.split("\t") for line in run.stdout.splitlines()]


SERVICE_DESCRIPTIONS = ("/fixture-content-directory.xml", "/fixture-connection-manager.xml")


def described(server):
    """Whether a control point has read the server's device description and
    then its ContentDirectory's. (The fixture reads its own service
    descriptions as it starts.)"""
    paths = [r["path"] for r in server.records("http")]
    devices = [i for i, path in enumerate(paths) if path not in SERVICE_DESCRIPTIONS]
    return bool(devices) and SERVICE_DESCRIPTIONS[0] in paths[devices[0]:]


class ServerListTest(upload_lib.UploadTest):

    def test_servers_sorted_by_name_with_what_they_take(self):
        # (friendly name, fixture options, shown name, uploads)
        servers = [
            ("Zeta full", [], "Zeta full", "yes"),
            ("Alpha without import", ["--without-action", "ImportResource"], "Alpha without import", "no"),
            ("Mid without create", ["--without-action", "CreateObject"], "Mid without create", "no"),
            ("Beta\tno CDS\n", ["--no-cds"], "Beta\\tno CDS\\n", "no"),
            ("Gamma \u009b[31m", [], "Gamma \\x9b[31m", "yes"),
        ]
        started = [(self.start_server(options=["--friendly-name", name] + options), shown, uploads)
                   for name, options, shown, uploads in servers]
        # GSSDP answers a search after a random delay: time for all of them.
        run = self.upload("--list", "-e", "lo", "-t", "5")
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.stdout, "".join(
            "%s\t%s\tfixture-media-server\tuploads: %s\n" % (server.udn, shown, uploads)
            for server, shown, uploads in sorted(started, key=lambda s: s[1])))
        # Listing sends no action but Browse, to the servers that offer
        # uploads: whether a folder takes new items.
        for server, _, uploads in started:
            self.assertEqual({r["action"] for r in server.requests()},
                             {"Browse"} if uploads == "yes" else set())

    def test_nothing_found(self):
        # (time-out option, seconds named)
        for option, seconds in ((["-t", "1"], 1), ([], 3), (["-t", "0"], 3)):
            with self.subTest(option):
                run = self.upload("-l", "-e", "lo", *option)
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.stderr, "upnp-upload: No MediaServer found on lo within %d s.\n" % seconds)

    def test_server_that_leaves_is_not_listed(self):
        staying = self.start_server(options=["--friendly-name", "Staying"])
        leaving = self.start_server(options=["--friendly-name", "Leaving"])
        # Room for a slow start: the goodbye must come within the search.
        run = self.start_upload("--list", "-e", "lo", "-t", "10")
        harness.wait_until(lambda: described(leaving), "the listing to read the service description")
        # Gone for good, its goodbye sent as it ends: a byebye while it runs
        # leaves GSSDP's answers to earlier searches queued, and one sent
        # after the goodbye would announce the server anew.
        leaving.stop()
        run.wait()
        self.assert_clean(run)
        self.assertEqual(run.stdout, "%s\tStaying\tfixture-media-server\tuploads: yes\n" % staying.udn)


class DestinationListTest(upload_lib.UploadTest):

    ROOT = didl(
        container("music", "Music", create_classes=["object.item.audioItem.musicTrack"]),
        container("locked", "Locked", restricted=True, child_count=1),
        item("loose", resource("http://x/1")),
        container("photos", "Photos\tand more", child_count=0,
                  create_classes=["object.item.imageItem.photo", "object.item.videoItem",
                                  "object.container.album", "object.item.playlistItem",
                                  "object.item.videoItem.movie"]),
        container("open", "Open"),
        container("r2", "Restricted too", restricted=True, child_count=0),
    )
    SCENARIO = {
        "Browse:0": {"result": ROOT},
        "Browse:music": {"result": didl(container("rock", "Rock", parent="music",
                                                  create_classes=["object.item.audioItem"]))},
        "Browse:locked": {"result": didl(container("inner", "Inner", parent="locked"))},
        "Browse:open": {"result": didl(item("only-an-item", resource("http://x/2"), parent="open"))},
        "Browse:rock": {"result": didl()},
        "Browse:inner": {"result": didl()},
    }

    def test_folders_that_take_items(self):
        server = self.start_server(self.SCENARIO)
        run = self.upload("--list", "-u", server.udn)
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.errors, [])
        self.assertEqual(run.stderr, "")
        self.assertEqual(listed(run), [
            ["music", "Music", "accepts: audio"],
            ["photos", "Photos\\tand more", "accepts: image, video, containers, object.item.playlistItem"],
            ["open", "Open", "accepts: anything", "automatic choice"],
            ["rock", "Music/Rock", "accepts: audio"],
            ["inner", "Locked/Inner", "accepts: anything"],
        ])
        # Breadth-first; what says it has no children is not browsed.
        self.assertEqual([upload_lib.args(r)["ObjectID"] for r in server.requests("Browse")],
                         ["0", "music", "locked", "open", "rock", "inner"])
        self.assertEqual(server.requests("CreateObject"), [])

    def test_listed_id_works_with_container_id(self):
        server = self.start_server(self.SCENARIO)
        run = self.upload("--list", "-u", server.udn)
        ids = [fields[0] for fields in listed(run)]
        self.assertIn("inner", ids)
        song = self.media_file("song.mp3")
        upload = self.upload("-u", server.udn, "-c", "inner", song)
        self.assertEqual(upload.status, 0)
        self.assertEqual([upload_lib.args(r)["ContainerID"] for r in server.requests("CreateObject")], ["inner"])
        with open(song, "rb") as original:
            self.assertEqual(server.stored(1), original.read())

    def test_walk_limits(self):
        # (what, Browse keys, lines listed, limit met, automatic choice)
        cases = [
            ("within the limits", {"tree-depth": 3, "tree-width": 3}, 3 + 9 + 27, False, "0.3"),
            ("deeper than three levels", {"tree-depth": 5, "tree-width": 2}, 2 + 4 + 8, True, "0.2"),
            ("no child counts, three levels", {"tree-depth": 3, "tree-width": 2, "tree-child-count": False},
             2 + 4 + 8, False, "0.2"),
            ("no child counts, four levels", {"tree-depth": 4, "tree-width": 2, "tree-child-count": False},
             2 + 4 + 8, True, "0.2"),
            ("exactly 500 in pages", {"tree-depth": 1, "tree-width": 500, "page-size": 120}, 500, False, "0.120"),
            ("501 in pages", {"tree-depth": 1, "tree-width": 501, "page-size": 120}, 500, True, "0.120"),
            ("deeper and wider", {"tree-depth": 4, "tree-width": 9}, 500, True, "0.9"),
        ]
        for what, keys, count, cut, choice in cases:
            with self.subTest(what):
                server = self.start_server({"Browse": keys})
                run = self.upload("--list", "-u", server.udn, timeout=harness.DEADLINE * 2)
                self.assertEqual(run.status, 0, run.process.describe())
                self.assertEqual(run.errors, [])
                self.assertEqual(run.stderr, CUT_NOTE if cut else "")
                # No folder takes images or videos: the server is to pick for those.
                lines = listed(run)
                self.assertEqual(lines[-1], ANY_CONTAINER_LINE)
                lines = lines[:-1]
                self.assertEqual(len(lines), count)
                ids = [fields[0] for fields in lines]
                self.assertEqual(len(set(ids)), count)
                for fields in lines:
                    object_id, path = fields[0], fields[1]
                    levels = object_id.count(".")
                    self.assertLessEqual(levels, 3, fields)
                    # The path names every folder from the root down.
                    parts = object_id.split(".")[1:]
                    self.assertEqual(path, "/".join("Folder " + ".".join(parts[:n])
                                                    for n in range(1, len(parts) + 1)))
                    self.assertEqual(fields[2], "accepts: audio")
                # Breadth-first: never a deeper folder before a shallower one.
                self.assertEqual([i.count(".") for i in ids], sorted(i.count(".") for i in ids))
                self.assertEqual([fields[0] for fields in lines if fields[3:] == ["automatic choice"]],
                                 [choice])

    def test_failures(self):
        # (what, scenario, fixture options, criticals, lines listed)
        cases = [
            ("root refused", {"Browse": {"fault-code": 701, "fault-description": "No such object"}}, [],
             ["Failed to browse root container: No such object"], []),
            ("a folder refused", dict(self.SCENARIO, **{"Browse:locked": {
                "fault-code": 501, "fault-description": "Action Failed"}}), [],
             ["Failed to browse container 'locked': Action Failed"], ["music", "photos", "open", "rock"]),
            ("a folder not DIDL-Lite", dict(self.SCENARIO, **{"Browse:music": {"result": "<html/>"}}), [],
             None, ["music", "photos", "open", "inner"]),
            ("no ContentDirectory", {}, ["--no-cds"], None, []),
        ]
        for what, scenario, options, expected, ids in cases:
            with self.subTest(what):
                server = self.start_server(scenario, options=options)
                run = self.upload("--list", "-u", server.udn)
                # Something listed; nothing; no ContentDirectory at all.
                status = 0 if ids else 2 if "--no-cds" in options else 1
                self.assertEqual(run.status, status, run.process.describe())
                self.assertEqual([fields[0] for fields in listed(run)], ids)
                if expected is not None:
                    self.assertEqual(run.errors, expected)
                elif "--no-cds" in options:
                    self.assertEqual(run.errors, ["MediaServer '%s' doesn't provide ContentDirectory service"
                                                     % server.udn])
                else:
                    self.assertEqual(len(run.errors), 1, run.stderr)
                    self.assertTrue(run.errors[0].startswith("Failed to parse result DIDL from MediaServer: "))

    def test_nothing_to_list(self):
        # (what, root's answer, lines listed, status): where the automatic
        # choice is DLNA.ORG_AnyContainer, an upload goes there, so that is
        # a destination too; a root that cannot be read leaves none.
        # Where no folder takes an item the server refuses to pick one too:
        # uploads are likely switched off.
        cases = [
            ("the server picks", didl(container("r", "R", restricted=True, child_count=0),
                                      item("i", resource("http://x/1"))), [ANY_CONTAINER_LINE], 1, NO_FOLDER),
            ("a folder that takes only containers", didl(container(
                "pl", "Playlists", child_count=0, create_classes=[("object.container", "0")])),
             [["pl", "Playlists", "accepts: containers"], ANY_CONTAINER_LINE], 1, NO_FOLDER),
            ("a root that cannot be read", "not DIDL at all", [], 1,
             "No container on MediaServer %s takes new items."),
        ]
        for what, result, lines, status, last in cases:
            with self.subTest(what):
                server = self.start_server({"Browse": {"result": result}})
                run = self.upload("--list", "-u", server.udn)
                self.assertEqual(run.status, status, run.process.describe())
                self.assertEqual(listed(run), lines)
                self.assertEqual(run.errors[-1], last % server.udn)

    def test_automatic_choice_by_create_class(self):
        # (what, root's children, lines listed): a choice for each kind of
        # media is marked; the line of DLNA.ORG_AnyContainer closes the
        # list when some kind has none.
        music = container("m", "Music", child_count=0, create_classes=[("object.item.audioItem.musicTrack", "0")])
        photos = container("p", "Photos", child_count=0, create_classes=["object.item.imageItem"])
        videos = container("v", "Videos", child_count=0, create_classes=[("object.item.videoItem", "false")])
        playlists = container("pl", "Playlists", child_count=0, create_classes=[("object.container", "0")])
        cases = [
            ("no createClass anywhere", [container("a", "A", child_count=0), container("b", "B", child_count=0)],
             [["a", "A", "accepts: anything"], ["b", "B", "accepts: anything", "automatic choice"]]),
            ("a folder for each kind", [music, photos, videos],
             [["m", "Music", "accepts: audio", "automatic choice"],
              ["p", "Photos", "accepts: image", "automatic choice"],
              ["v", "Videos", "accepts: video", "automatic choice"]]),
            ("one kind without", [music, videos],
             [["m", "Music", "accepts: audio", "automatic choice"],
              ["v", "Videos", "accepts: video", "automatic choice"], ANY_CONTAINER_LINE]),
            ("a base class without includeDerived",
             [container("a", "Audio", child_count=0, create_classes=[("object.item.audioItem", "0")])],
             [["a", "Audio", "accepts: audio"], ANY_CONTAINER_LINE]),
            ("only containers, and an open folder before", [container("o", "Open", child_count=0), playlists],
             [["o", "Open", "accepts: anything", "automatic choice"], ["pl", "Playlists", "accepts: containers"]]),
            # No folder for items: uploads are switched off, as with Rygel's
            # default settings.
            ("as Rygel's root", [container("Filesystem", "Files & Folders", restricted=True, child_count=0),
                                 playlists],
             [["pl", "Playlists", "accepts: containers"], ANY_CONTAINER_LINE]),
        ]
        for what, children, lines in cases:
            with self.subTest(what):
                server = self.start_server({"Browse:0": {"result": didl(*children)}})
                run = self.upload("--list", "-u", server.udn)
                switched_off = what == "as Rygel's root"
                self.assertEqual(run.status, 1 if switched_off else 0, run.process.describe())
                self.assertEqual(run.errors, [NO_FOLDER % server.udn] if switched_off else [])
                self.assertEqual(listed(run), lines)

    def test_server_leaving_or_never_found(self):
        # A goodbye while a Browse is answered ends nothing: the walk goes on
        # as long as the server answers.
        server = self.start_server({"Browse": {"delay-ms": 3000, "byebye-at": 1}})
        run = self.upload("--list", "-u", server.udn)
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(listed(run)[0][0], "uploads")
        self.assertEqual(run.errors, [])
        run = self.upload("--list", "-t", "1", "-u", "uuid:nobody-here")
        self.assertEqual((run.status, run.stdout, run.stderr),
                         (2, "", "upnp-upload: No MediaServer with UDN uuid:nobody-here answered on lo within 1 s\n"))


class RefusalHintTest(upload_lib.UploadTest):

    def test_hint_once_when_the_automatic_choice_refuses(self):
        # (what, extra arguments, Browse result, the container refused,
        # hint shown, "@udn" for the UDN)
        picks = ("Hint: the server refused to pick a folder itself (DLNA.ORG_AnyContainer); "
                 "list its folders with --list -u @udn and name one with -c\n")
        cases = [
            ("automatic choice", [], didl(container("pl", "Play\tlists")), "pl",
             "Hint: the server refused items in 'Play\\tlists'; list its folders with --list -u @udn, "
             "or try -c DLNA.ORG_AnyContainer\n"),
            # Another folder, not the automatic choice, is the way out.
            ("given container", ["-c", "pl"], None, "pl",
             "Hint: the server refused items in container 'pl'; list its folders with --list -u @udn "
             "and name another with -c\n"),
            # Without a folder for items, it is said at the end.
            ("the server picks", [], didl(container("pl", "Playlists", create_classes=[("object.container", "0")])),
             "DLNA.ORG_AnyContainer", "Hint: MediaServer @udn has no folder that takes new items and refused "
             "to pick one itself; uploads are likely switched off in its settings\n"),
            ("the server picks as told", ["-c", "DLNA.ORG_AnyContainer"], None, "DLNA.ORG_AnyContainer", picks),
        ]
        for what, extra, result, refused, hint in cases:
            with self.subTest(what):
                scenario = {"CreateObject": {"fault-code": 720, "fault-description": "Cannot process the request"}}
                if result:
                    scenario["Browse"] = {"result": result}
                server = self.start_server(scenario)
                run = self.upload("-u", server.udn, *extra, self.media_file("a.mp3"), self.media_file("b.png"))
                self.assertEqual(run.status, 1)
                self.assertEqual(run.errors, ["CreateObject for '%s' in container '%s' failed: Cannot process the request"
                                              % (name, refused) for name in ("a.mp3", "b.png")])
                self.assertEqual(run.closing, "2 of 2 files not uploaded")
                hints = re.findall(r"^Hint: .*\n", run.stderr, re.M)
                self.assertEqual(hints, [hint.replace("@udn", server.udn)] if hint else [])

    def test_uploads_switched_off(self):
        # Rygel with allow-upload=false refuses every item as "not allowed".
        # (what, CreateObject groups, files not uploaded, whether the last
        # hint says uploads may be switched off)
        not_allowed = {"fault-code": 713, "fault-description": "Object creation in c Not Allowed"}
        cases = [
            ("every item refused as not allowed", {"CreateObject": not_allowed}, 2, True),
            ("an item made", {"CreateObject.1": not_allowed}, 1, False),
            ("refused for another reason too", {"CreateObject.1": not_allowed, "CreateObject.2": {
                "fault-code": 720, "fault-description": "Cannot process the request"}}, 2, False),
        ]
        given = ("Hint: the server refused items in container 'c'; list its folders with --list -u %s "
                 "and name another with -c\n")
        switched_off = ("Hint: every container tried refused the items as not allowed; the server may have "
                        "uploads switched off in its settings (Rygel: allow-upload=true in rygel.conf)\n")
        for what, scenario, failed, off in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), self.media_file("b.mp3"))
                self.assertEqual(run.status, 1)
                self.assertEqual(run.closing, "%d of 2 files not uploaded" % failed)
                hints = re.findall(r"^Hint: .*\n", run.stderr, re.M)
                self.assertEqual(hints, [given % server.udn] + ([switched_off] if off else []))
                # Said before the closing count.
                self.assertTrue(run.stderr.endswith("upnp-upload: %s\n" % run.closing), run.stderr)


if __name__ == "__main__":
    harness.main()
