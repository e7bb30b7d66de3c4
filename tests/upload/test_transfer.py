"""The transfer: what the server fetches from the program's HTTP server (and
what it cannot fetch), the progress line to the byte, the end of a transfer,
its failures, and a server slower than the polling."""

import http.client
import os
import re
import urllib.parse

import harness
import upload_lib

MAX64 = 2 ** 64 - 1

# Characters a path may show in a URI without encoding (RFC 3986 pchar and
# "/"); anything else must be percent-encoded.
URI_PATH = re.compile(r"\A(?:[A-Za-z0-9\-._~!$&'()*+,;=:@/]|%[0-9A-Fa-f]{2})*\Z")


def scripted(statuses, lengths, totals):
    return {"status": statuses, "length": [str(v) for v in lengths], "total": [str(v) for v in totals]}


def read_file(path):
    with open(path, "rb") as data:
        return data.read()


def http_get(uri, target):
    """Status of a GET of target (sent as it stands) on the server of uri."""
    parts = urllib.parse.urlsplit(uri)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=harness.DEADLINE)
    try:
        connection.putrequest("GET", target, skip_accept_encoding=True)
        connection.endheaders()
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


class TransferTest(upload_lib.UploadTest):

    def test_files_arrive_byte_for_byte(self):
        names = ["plain.mp3", "with blank.mp3", "hash#tag.mp3", "per%cent.mp3", "per%41cent.mp3",
                 "what?.mp3", "na\u00efve \u00fcn\u00efc\u00f6de.mp3", "semi;colon&amp+plus=.mp3",
                 "%2e%2e%2fescape.mp3"]
        directory = os.path.join(self.files_dir, "dir with #hash and %25")
        os.makedirs(directory)
        paths = [self.media_file(name, size=70000 + i, directory=directory) for i, name in enumerate(names)]
        server = self.start_server()
        run = self.upload("-u", server.udn, "-c", "c", *paths)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.criticals, [])
        imports = server.requests("ImportResource")
        self.assertEqual(len(imports), len(paths))
        for ordinal, (path, record) in enumerate(zip(paths, imports), start=1):
            with self.subTest(os.path.basename(path)):
                uri = upload_lib.args(record)["SourceURI"]
                parts = urllib.parse.urlsplit(uri)
                self.assertEqual((parts.scheme, parts.hostname, parts.query, parts.fragment),
                                 ("http", "127.0.0.1", "", ""), uri)
                self.assertRegex(parts.path, URI_PATH)
                if "?" not in path:
                    # A '?' is served under an alias of the path, since
                    # GUPnP's server matches paths before decoding them.
                    self.assertEqual(urllib.parse.unquote(parts.path), path)
                self.assertEqual(server.stored(ordinal), read_file(path))
        self.assertEqual(run.progress(), "".join("Uploading %s: 00%%\b\b\bDone.\n" % n for n in names))

    def test_progress_line(self):
        # (what, answers of GetTransferProgress, what follows "Uploading
        # NAME: 00%"); one file a case, all in one run.
        cases = [
            ("truncated two thirds", scripted(["IN_PROGRESS", "COMPLETED"], [2, 3], [3, 3]),
             "\b\b\b66%\b\b\bDone.\n"),
            ("199 of 200", scripted(["IN_PROGRESS", "COMPLETED"], [199, 200], [200, 200]),
             "\b\b\b99%\b\b\bDone.\n"),
            ("below ten", scripted(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"], [0, 5, 5], [100, 100, 5]),
             "\b\b\b 0%\b\b\b 5%\b\b\bDone.\n"),
            ("total 0 prints nothing", scripted(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"], [7, 1, 2], [0, 2, 2]),
             "\b\b\b50%\b\b\bDone.\n"),
            ("100 and more", scripted(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"], [4, 30, 1], [4, 20, 1]),
             "\b\b\b100%\b\b\b150%\b\b\bDone.\n"),
            ("largest values", scripted(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"],
                                        [MAX64 - 1, MAX64, 0], [MAX64, MAX64, 0]),
             "\b\b\b99%\b\b\b100%\b\b\bDone.\n"),
            ("product beyond 64 bits", scripted(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"],
                                                [10 ** 18, 3 * 10 ** 18, 0], [2 * 10 ** 18, 4 * 10 ** 18, 0]),
             "\b\b\b50%\b\b\b75%\b\b\bDone.\n"),
            ("finished at once", scripted(["COMPLETED"], [9], [9]), "\b\b\bDone.\n"),
            ("completed in lower case", scripted(["IN_PROGRESS", "completed"], [1, 2], [2, 2]),
             "\b\b\b50%\b\b\bDone.\n"),
            ("error", scripted(["IN_PROGRESS", "ERROR"], [1, 1], [3, 3]), "\b\b\b33%\b\b\bFailed (ERROR).\n"),
            ("stopped", scripted(["STOPPED"], [0], [3]), "\b\b\bFailed (STOPPED).\n"),
            ("unknown status", scripted(["Halfway there"], [0], [3]), "\b\b\bFailed (Halfway there).\n"),
            ("no status", scripted(["IN_PROGRESS", "(none)"], [1, 1], [4, 4]),
             "\b\b\b25%\b\b\bFailed (no status).\n"),
        ]
        scenario = {"GetTransferProgress.%d" % i: answers for i, (_, answers, _) in enumerate(cases, start=1)}
        server = self.start_server(scenario)
        paths = [self.media_file("f%02d.mp3" % i) for i in range(1, len(cases) + 1)]
        run = self.upload("-u", server.udn, "-c", "c", *paths, timeout=harness.DEADLINE * 3)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.criticals, [])
        shown = re.split(r"(?=Uploading )", run.progress())[1:]
        self.assertEqual(len(shown), len(cases), run.progress())
        for i, ((what, _, expected), line) in enumerate(zip(cases, shown), start=1):
            with self.subTest(what):
                self.assertEqual(line, "Uploading f%02d.mp3: 00%%%s" % (i, expected))

    def test_failures_end_only_that_file(self):
        # (what, scenario for the first file, critical, its progress text)
        cases = [
            ("import refused", {"ImportResource.1": {"fault-code": 714, "fault-description": "No such resource"}},
             "Failed to start file transfer: No such resource", ""),
            ("no TransferID", {"ImportResource.1": {"no-transfer-id": True}},
             "Failed to start file transfer: ", ""),
            ("TransferID not a number", {"ImportResource.1": {"transfer-id": "seven"}},
             "Failed to start file transfer: ", ""),
            ("TransferID beyond 32 bits", {"ImportResource.1": {"transfer-id": "4294967296"}},
             "Failed to start file transfer: ", ""),
            ("progress refused", {"GetTransferProgress.1": {"status": ["IN_PROGRESS"], "fault-code": 717,
                                                            "fault-description": "No such file transfer"}},
             "Failed to track file transfer: No such file transfer", "Uploading first.mp3: 00%"),
            ("progress refused later", {"GetTransferProgress.1": {
                "status": ["IN_PROGRESS"], "length": ["1"], "total": ["2"], "fault-code": 501,
                "fault-description": "Action Failed", "fault-from": 2}},
             "Failed to track file transfer: Action Failed", "Uploading first.mp3: 00%\b\b\b50%"),
        ]
        for what, scenario, message, shown in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                second = self.media_file("second.png")
                run = self.upload("-u", server.udn, "-c", "c", self.media_file("first.mp3"), second)
                self.assertEqual(run.status, 0)
                self.assertEqual(len(run.criticals), 1, run.stderr)
                self.assertTrue(run.criticals[0].startswith(message), run.criticals)
                # A failed progress request leaves the line open.
                self.assertEqual(run.progress(), shown + "Uploading second.png: 00%\b\b\bDone.\n")
                self.assertEqual(server.stored(2), read_file(second))

    def test_largest_transfer_id_is_tracked(self):
        server = self.start_server({"ImportResource": {"transfer-id": "4294967295"},
                                    "GetTransferProgress": scripted(["IN_PROGRESS", "COMPLETED"], [1, 2], [2, 2])})
        run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"))
        self.assertEqual(run.status, 0)
        self.assertEqual(run.progress(), "Uploading a.mp3: 00%\b\b\b50%\b\b\bDone.\n")
        self.assertEqual([r["args"] for r in server.requests("GetTransferProgress")],
                         [[["TransferID", "4294967295"]]] * 2)

    def test_real_progress(self):
        # The server reports the bytes it has really fetched so far.
        server = self.start_server({"ImportResource": {"fetch-chunk": 50000, "fetch-interval-ms": 400}})
        song = self.media_file("big.mp3", size=1000000)
        run = self.upload("-u", server.udn, "-c", "c", song, timeout=harness.DEADLINE * 2)
        self.assertEqual(run.status, 0)
        self.assertRegex(run.progress(), r"\AUploading big\.mp3: 00%(\x08\x08\x08[ \d]\d+%)+\x08\x08\x08Done\.\n\Z")
        shown = [int(p) for p in re.findall(r"\x08\x08\x08 ?(\d+)%", run.progress())]
        self.assertEqual(shown, sorted(shown))
        self.assertGreater(len(set(shown)), 1)
        self.assertEqual(server.stored(1), read_file(song))

    def test_slow_server_gets_one_request_at_a_time(self):
        server = self.start_server({"GetTransferProgress": dict(
            scripted(["IN_PROGRESS"] * 3 + ["COMPLETED"], [1, 2, 3, 4], [4] * 4), **{"delay-ms": 2500})})
        run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), timeout=harness.DEADLINE * 2)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.progress(), "Uploading a.mp3: 00%\b\b\b25%\b\b\b50%\b\b\b75%\b\b\bDone.\n")
        requests = server.requests("GetTransferProgress")
        answers = server.answers("GetTransferProgress")
        self.assertEqual(len(requests), 4)
        for earlier_answer, later_request in zip(answers, requests[1:]):
            self.assertGreaterEqual(later_request["t"], earlier_answer["t"])

    def test_nothing_else_is_served(self):
        server = self.start_server({"GetTransferProgress": scripted(["IN_PROGRESS"], [1], [2])})
        directory = os.path.join(self.files_dir, "music")
        os.makedirs(directory)
        song = self.media_file("song one.mp3", directory=directory)
        neighbour = self.media_file("neighbour.mp3", directory=directory)
        secret = self.media_file("secret.txt")
        run = self.start_upload("-u", server.udn, "-c", "c", song)
        record = server.wait_for_record("ImportResource", "request", "ImportResource")[0]
        uri = upload_lib.args(record)["SourceURI"]
        served = urllib.parse.urlsplit(uri).path
        self.assertEqual(http_get(uri, served), (200, read_file(song)))
        quoted = urllib.parse.quote
        elsewhere = [
            quoted(neighbour), quoted(directory), quoted(directory) + "/", "/", quoted(self.files_dir),
            quoted(secret), quoted(directory + "/../secret.txt"), quoted(directory) + "/%2e%2e/secret.txt",
            quoted(directory) + "/..%2fsecret.txt", served + "/../../secret.txt", served + "/../neighbour.mp3",
            served + "%2f..%2fneighbour.mp3", quoted(directory + "/song one.mp3/../neighbour.mp3"),
            "/etc/passwd",
        ]
        for target in elsewhere:
            with self.subTest(target):
                status, body = http_get(uri, target)
                # Only the file given may come back, under any spelling.
                if status == 200:
                    self.assertEqual(body, read_file(song))
                self.assertNotIn(read_file(neighbour), body)
                self.assertNotIn(read_file(secret), body)
        server.byebye()
        run.wait()
        self.assert_clean(run)

    def test_relative_paths_upload(self):
        sub = os.path.join(self.files_dir, "sub")
        os.makedirs(sub)
        song = self.media_file("song.mp3")
        picture = self.media_file("pic.png", directory=sub)
        server = self.start_server()
        run = self.upload("-u", server.udn, "-c", "c", "song.mp3", "./sub/../sub/pic.png", cwd=self.files_dir)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.criticals, [])
        self.assertEqual(run.progress(), "Uploading song.mp3: 00%\b\b\bDone.\nUploading pic.png: 00%\b\b\bDone.\n")
        self.assertEqual(server.stored(1), read_file(song))
        self.assertEqual(server.stored(2), read_file(picture))
        for record in server.requests("ImportResource"):
            self.assertTrue(upload_lib.source_path(record).startswith("/"), record)

    def test_same_path_twice_uploads_twice(self):
        song = self.media_file("twice.mp3")
        server = self.start_server()
        run = self.upload("-u", server.udn, "-c", "c", song, song)
        self.assertEqual(run.status, 0)
        self.assertEqual(len(server.requests("CreateObject")), 2)
        self.assertEqual([upload_lib.args(r)["DestinationURI"] for r in server.requests("ImportResource")],
                         ["http://127.0.0.1:%d/import/%d" % (urllib.parse.urlsplit(server.description_url).port, n)
                          for n in (1, 2)])
        self.assertEqual(server.stored(1), read_file(song))
        self.assertEqual(server.stored(2), read_file(song))

    def test_directory_is_not_hosted(self):
        # A directory passes the existence test but must not be served:
        # that would make everything below it reachable.
        album = os.path.join(self.files_dir, "album.mp3")
        os.makedirs(album)
        self.media_file("inside.mp3", directory=album)
        song = self.media_file("song.mp3")
        server = self.start_server()
        run = self.upload("-u", server.udn, "-c", "c", album, song)
        self.assertEqual(run.status, 0)
        self.assertEqual(len(run.criticals), 1, run.stderr)
        self.assertIn(album, run.criticals[0])
        # Refused before its item is made: no empty item is left behind.
        self.assertEqual(len(server.requests("CreateObject")), 1)
        imports = server.requests("ImportResource")
        self.assertEqual([urllib.parse.unquote(upload_lib.source_path(r)) for r in imports], [song])
        self.assertEqual(run.progress(), "Uploading song.mp3: 00%\b\b\bDone.\n")


if __name__ == "__main__":
    harness.main()
