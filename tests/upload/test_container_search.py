# SPDX-License-Identifier: GPL-2.0-or-later
"""Choosing the destination container: the one Browse of the root's direct
children, the last unrestricted container wins, and every way the search
can fail."""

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


def choosing(title, object_id):
    return "Automatically choosing '%s' (%s) as destination." % (title, object_id)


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
                self.assertEqual([upload_lib.args(r)["ContainerID"] for r in server.requests("CreateObject")],
                                 [chosen, chosen])

    def test_no_destination_ends_the_run(self):
        # (what, Browse scenario, criticals logged); the run ends before any
        # item is created.
        cases = [
            ("only items", {"result": didl(item("i1", resource("http://x/1")), item("i2"))},
             [NO_CONTAINER]),
            ("only restricted containers",
             {"result": didl(container("r1", "A", restricted=True), container("r2", "B", restricted=True))},
             [NO_CONTAINER]),
            # GUPnP-AV's parser takes an empty DIDL-Lite for a parse error.
            ("nothing at all", {"result": didl()}, None),
            ("empty Result", {"result": ""}, None),
            ("not DIDL-Lite", {"result": "<html><body>x</body></html>"}, None),
            ("not XML at all", {"result": "just some text"}, None),
            ("SOAP fault", {"fault-code": 701, "fault-description": "No such object"},
             ["Failed to browse root container: No such object"]),
        ]
        for what, browse, expected in cases:
            with self.subTest(what):
                server = self.start_server({"Browse": browse})
                run = self.upload("-u", server.udn, self.media_file("a.mp3"))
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
                self.assertEqual([upload_lib.args(r)["ContainerID"] for r in server.requests("CreateObject")],
                                 ["given/id", "given/id"])


if __name__ == "__main__":
    harness.main()
