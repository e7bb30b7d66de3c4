# SPDX-License-Identifier: GPL-2.0-or-later
"""Creating the item: the DIDL-Lite document sent with CreateObject, the
class table, the choice of import URI from the answer, and every failure of
the step (after each of which the next file still follows)."""

import os
import urllib.parse

import harness
import upload_lib
from upload_lib import DIDL_NS, didl, item, resource

DC_TITLE = "{%s}title" % DIDL_NS["dc"]
UPNP_CLASS = "{%s}class" % DIDL_NS["upnp"]
RES = "{%s}res" % DIDL_NS["didl"]
ITEM = "{%s}item" % DIDL_NS["didl"]


def sent_item(record):
    """The one item of a logged CreateObject, parsed."""
    objects = upload_lib.parse_didl(upload_lib.args(record)["Elements"])
    assert [made.element.tag for made in objects] == [ITEM], upload_lib.args(record)["Elements"]
    return objects[0].element


class ItemCreationTest(upload_lib.UploadTest):

    def test_item_document(self):
        # (file name, MIME type, class)
        cases = [
            ("song.mp3", "audio/mpeg", "object.item.audioItem.musicTrack"),
            ("a.flac", "audio/flac", "object.item.audioItem.musicTrack"),
            ("clip.mp4", "video/mp4", "object.item.videoItem"),
            ("photo.png", "image/png", "object.item.imageItem"),
            ("photo.jpg", "image/jpeg", "object.item.imageItem"),
        ]
        server = self.start_server()
        paths = [self.media_file(name) for name, _, _ in cases]
        run = self.upload("-u", server.udn, "-c", "dest 7", *paths)
        self.assertEqual(run.status, 0)
        requests = server.requests("CreateObject")
        self.assertEqual(len(requests), len(cases))
        for (name, mime, upnp_class), request in zip(cases, requests):
            with self.subTest(name):
                self.assertEqual([a[0] for a in request["args"]], ["ContainerID", "Elements"])
                self.assertEqual(upload_lib.args(request)["ContainerID"], "dest 7")
                element = sent_item(request)
                self.assertEqual(element.attrib, {"id": "", "parentID": "dest 7", "restricted": "0"})
                self.assertEqual(sorted(child.tag for child in element), sorted([DC_TITLE, RES, UPNP_CLASS]))
                self.assertEqual(element.findtext(DC_TITLE), name)
                self.assertEqual(element.findtext(UPNP_CLASS), upnp_class)
                res = element.find(RES)
                self.assertEqual(res.attrib, {"protocolInfo": "*:*:%s:*" % mime})
                self.assertEqual(res.text or "", "")

    def test_title_option_applies_to_every_item(self):
        server = self.start_server()
        run = self.upload("-u", server.udn, "-i", "Same & <one>", self.media_file("x.mp3"),
                          self.media_file("y.png"))
        self.assertEqual(run.status, 0)
        self.assertEqual([sent_item(r).findtext(DC_TITLE) for r in server.requests("CreateObject")],
                         ["Same & <one>", "Same & <one>"])

    def test_only_the_name_decides_the_class(self):
        # An MP3 named .txt is refused; text named .mp3 goes as a track.
        server = self.start_server()
        mp3_as_text = os.path.join(self.files_dir, "song.txt")
        with open(mp3_as_text, "wb") as out:
            out.write(b"ID3\x03\x00\x00\x00\x00\x00\x00" + os.urandom(2000))
        text_as_mp3 = os.path.join(self.files_dir, "notes.mp3")
        with open(text_as_mp3, "w") as out:
            out.write("just some text\n" * 100)
        pdf = self.media_file("paper.pdf")
        run = self.upload("-u", server.udn, mp3_as_text, pdf, text_as_mp3)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.errors, ["Failed to guess UPnP class for file '%s'" % mp3_as_text,
                                         "Failed to guess UPnP class for file '%s'" % pdf])
        requests = server.requests("CreateObject")
        self.assertEqual(len(requests), 1)
        self.assertEqual(sent_item(requests[0]).findtext(UPNP_CLASS), "object.item.audioItem.musicTrack")
        self.assertEqual(server.stored(1), open(text_as_mp3, "rb").read())

    def test_import_uri_choice(self):
        # (what, CreateObject Result, DestinationURI expected or None)
        cases = [
            ("first item's URI wins", didl(item("a", resource("http://s/a")), item("b", resource("http://s/b"))),
             "http://s/a"),
            ("item without resources is passed over",
             didl(item("a"), item("b", resource("http://s/b"))), "http://s/b"),
            ("only the first resource counts",
             didl(item("a", resource(), resource("http://s/a2")), item("b", resource("http://s/b"))),
             "http://s/b"),
            ("containers are ignored",
             didl(upload_lib.container("c", "C"), item("b", resource("http://s/b"))), "http://s/b"),
            ("an empty import URI is none", didl(item("a", resource("")), item("b", resource("http://s/b"))),
             "http://s/b"),
            # No URI to import to: the file is skipped, with a word.
            ("no import URI anywhere", didl(item("a", resource()), item("b")), None),
            ("item without resource", didl(item("a")), None),
            ("resource without import URI", didl(item("a", resource())), None),
            ("empty import URI", didl(item("a", resource(""))), None),
            ("not an item", didl(upload_lib.container("c", "C")), None),
        ]
        for what, result, destination in cases:
            with self.subTest(what):
                server = self.start_server({"CreateObject.1": {"result": result}})
                first = self.media_file("a.mp3")
                run = self.upload("-u", server.udn, first, self.media_file("b.mp3"))
                self.assertEqual(run.status, 0 if destination else 1)
                self.assertEqual(run.errors, [] if destination else
                                 ["The MediaServer's new item for '%s' has no import URI" % first])
                imports = server.requests("ImportResource")
                default = "http://127.0.0.1:%d/import/2" % urllib.parse.urlsplit(server.description_url).port
                expected = ([destination] if destination else []) + [default]
                self.assertEqual([upload_lib.args(r)["DestinationURI"] for r in imports], expected)
                self.assertEqual(run.progress().count("Done."), len(expected))

    def test_failures_skip_only_that_file(self):
        # (what, CreateObject.1 scenario, critical for the first file); GUPnP
        # reports a SOAP fault when the call is finished.
        cases = [
            ("SOAP fault", {"fault-code": 712, "fault-description": "Bad metadata"},
             "CreateObject for 'first.mp3' in container 'uploads' failed: Bad metadata"),
            ("no Result", {"no-result": True},
             "Failed to create new item on remote container. No reasons given by MediaServer."),
            ("invalid DIDL", {"result": "not DIDL at all"}, "Failed to parse result DIDL from MediaServer: "),
            ("slow fault", {"fault-code": 720, "fault-description": "Cannot process", "delay-ms": 1500},
             "CreateObject for 'first.mp3' in container 'uploads' failed: Cannot process"),
        ]
        for what, scenario, message in cases:
            with self.subTest(what):
                server = self.start_server({"CreateObject.1": scenario})
                first, second = self.media_file("first.mp3"), self.media_file("second.png")
                run = self.upload("-u", server.udn, "-i", "Title", first, second)
                self.assertEqual(run.status, 1)
                self.assertEqual(len(run.errors), 1, run.stderr)
                self.assertTrue(run.errors[0].startswith(message), run.errors)
                self.assertEqual(run.progress(), "Uploading second.png: Done.\n")
                creates = server.requests("CreateObject")
                self.assertEqual(len(creates), 2)
                # The second file goes on with the same container and title.
                self.assertEqual([upload_lib.args(r)["ContainerID"] for r in creates], ["uploads", "uploads"])
                self.assertEqual([sent_item(r).findtext(DC_TITLE) for r in creates], ["Title", "Title"])
                self.assertEqual(len(server.requests("ImportResource")), 1)
                self.assertEqual(server.stored(1), open(second, "rb").read())

    def test_refused_file_sends_nothing(self):
        server = self.start_server()
        notes = self.media_file("notes.txt")
        run = self.upload("-u", server.udn, notes)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.errors, ["Failed to guess UPnP class for file '%s'" % notes])
        self.assertEqual(server.requests("CreateObject"), [])
        self.assertEqual(run.progress(), "")


if __name__ == "__main__":
    harness.main()
