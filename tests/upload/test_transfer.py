# SPDX-License-Identifier: GPL-2.0-or-later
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

# The path a file is served under: a 128-bit random token, then the file's
# name with everything but RFC 3986's unreserved characters percent-encoded.
HOSTED_PATH = re.compile(r"\A/([0-9a-f]{32})/((?:[A-Za-z0-9\-._~]|%[0-9A-F]{2})+)\Z")


def scripted(statuses, lengths, totals):
    return {"status": statuses, "length": [str(v) for v in lengths], "total": [str(v) for v in totals]}


def read_file(path):
    with open(path, "rb") as data:
        return data.read()


def http_request(uri, target, method="GET", headers=()):
    """(status, headers, body) of a request for target (sent as it stands)
    on the server of uri."""
    parts = urllib.parse.urlsplit(uri)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=harness.DEADLINE)
    try:
        connection.putrequest(method, target, skip_accept_encoding=True)
        for name, value in headers:
            connection.putheader(name, value)
        if method in ("POST", "PUT"):
            connection.putheader("Content-Length", "0")
        connection.endheaders()
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def http_get(uri, target):
    """Status and body of a GET of target on the server of uri."""
    status, _, body = http_request(uri, target)
    return status, body


# A transfer that stays in progress until the test is done with it.
FOREVER = scripted(["IN_PROGRESS"], [1], [2])


class TransferTest(upload_lib.UploadTest):

    def test_files_arrive_byte_for_byte(self):
        # (name, as the progress line shows it); names are str with
        # surrogate escapes for bytes that are not UTF-8.
        cases = [(name, name) for name in [
            "plain.mp3", "with blank.mp3", "hash#tag.mp3", "per%cent.mp3", "per%41cent.mp3", "what?.mp3",
            "na\u00efve \u00fcn\u00efc\u00f6de.mp3", "semi;colon&amp+plus=.mp3", "%2e%2e%2fescape.mp3"]] + [
            ("ctl\x01\x1b[31m\ttab.mp3", "ctl\\x01\\x1b[31m\\ttab.mp3"),
            ("new\nline\r.mp3", "new\\nline\\r.mp3"),
            ("not utf-8 \udcff\udc9b.mp3", "not utf-8 \\xff\\x9b.mp3"),
            ("del\x7f and c1 \u009b.mp3", "del\\x7f and c1 \\x9b.mp3"),
        ]
        names = [name for name, _ in cases]
        directory = os.path.join(self.files_dir, "dir with #hash and %25")
        os.makedirs(directory)
        paths = [self.media_file(name, size=70000 + i, directory=directory) for i, name in enumerate(names)]
        server = self.start_server()
        run = self.upload("-u", server.udn, "-c", "c", *paths)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.errors, [])
        imports = server.requests("ImportResource")
        self.assertEqual(len(imports), len(paths))
        tokens = set()
        for ordinal, (name, path, record) in enumerate(zip(names, paths, imports), start=1):
            with self.subTest(ascii(name)):
                uri = upload_lib.args(record)["SourceURI"]
                parts = urllib.parse.urlsplit(uri)
                self.assertEqual((parts.scheme, parts.hostname, parts.query, parts.fragment),
                                 ("http", "127.0.0.1", "", ""), uri)
                # Nothing of the user's directories shows; the name comes
                # last, byte for byte.
                token, encoded = HOSTED_PATH.match(parts.path).groups()
                tokens.add(token)
                self.assertEqual(urllib.parse.unquote_to_bytes(encoded), os.fsencode(name))
                self.assertEqual(server.stored(ordinal), read_file(path))
        self.assertEqual(len(tokens), len(names))
        self.assertEqual(run.progress(), "".join("Uploading %s: Done.\n" % n for _, n in cases))

    def test_progress_line(self):
        # (what, answers of GetTransferProgress, the shares a terminal shows
        # after the 0 of the start, the ending); one file a case, all in one
        # run, on a terminal and into a log.
        cases = [
            ("truncated two thirds", scripted(["IN_PROGRESS", "COMPLETED"], [2, 3], [3, 3]), [66], "Done."),
            ("199 of 200", scripted(["IN_PROGRESS", "COMPLETED"], [199, 200], [200, 200]), [99], "Done."),
            ("below ten", scripted(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"], [0, 5, 5], [100, 100, 5]),
             [0, 5], "Done."),
            # No total: the share sent shows, none here.
            ("total 0 shows the share sent", scripted(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"], [7, 1, 2], [0, 2, 2]),
             [0, 50], "Done."),
            # 100 is for the end, which shows in words.
            ("100 and more", scripted(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"], [4, 30, 1], [4, 20, 1]),
             [99, 99], "Done."),
            ("largest values", scripted(["IN_PROGRESS", "IN_PROGRESS", "IN_PROGRESS", "COMPLETED"],
                                        [MAX64 - 1, MAX64, MAX64, 0], [MAX64, MAX64, 1, 0]), [99, 99, 99], "Done."),
            ("product beyond 64 bits", scripted(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"],
                                                [10 ** 18, 3 * 10 ** 18, 0], [2 * 10 ** 18, 4 * 10 ** 18, 0]),
             [50, 75], "Done."),
            ("finished at once", scripted(["COMPLETED"], [9], [9]), [], "Done."),
            ("completed in lower case", scripted(["IN_PROGRESS", "completed"], [1, 2], [2, 2]), [50], "Done."),
            ("error", scripted(["IN_PROGRESS", "ERROR"], [1, 1], [3, 3]), [33], "Failed (ERROR)."),
            ("stopped", scripted(["STOPPED"], [0], [3]), [], "Failed (STOPPED)."),
            ("unknown status", scripted(["Halfway there"], [0], [3]), [], "Failed (Halfway there)."),
            ("no status", scripted(["IN_PROGRESS", "(none)"], [1, 1], [4, 4]), [25], "Failed (no status)."),
        ]
        scenario = upload_lib.unfetched(
            {"GetTransferProgress.%d" % i: answers for i, (_, answers, _, _) in enumerate(cases, start=1)})
        names = ["f%02d.mp3" % i for i in range(1, len(cases) + 1)]
        for terminal in (None, (50, 100)):
            server = self.start_server(scenario)
            paths = [self.media_file(name) for name in names]
            run = self.upload("-u", server.udn, "-c", "c", *paths, timeout=harness.DEADLINE * 3, terminal=terminal)
            self.assertEqual(run.status, 1, run.process.describe())
            if terminal is None:
                self.assertEqual(run.errors, [])
                self.assertEqual(run.progress(), "".join("Uploading %s: %s\n" % (name, ending)
                                                         for name, (_, _, _, ending) in zip(names, cases)))
                continue
            screen = run.screen()
            self.assert_whole_redraws(screen)
            not_uploaded = sum(ending != "Done." for _, _, _, ending in cases)
            self.assertEqual(screen.lines[1:], ["Uploading %s: %s" % (name, ending)
                                                for name, (_, _, _, ending) in zip(names, cases)] +
                             ["upnp-upload: %d of %d files not uploaded" % (not_uploaded, len(cases))])
            for name, (what, _, shares, _) in zip(names, cases):
                with self.subTest(what):
                    self.assertEqual([figures[0] for figures in screen.progress_redraws(name)], [0] + shares)
            server.stop()

    def test_failures_end_only_that_file(self):
        # (what, scenario for the first file, critical, its progress text)
        cases = [
            ("import refused", {"ImportResource.1": {"fault-code": 714, "fault-description": "No such resource"}},
             "Failed to start file transfer: No such resource", ""),
            # The file is named, and its line ends.
            ("no TransferID", {"ImportResource.1": {"no-transfer-id": True}},
             "Failed to start file transfer: no TransferID in the answer for 'first.mp3'",
             "Uploading first.mp3: Failed (invalid TransferID).\n"),
            ("TransferID not a number", {"ImportResource.1": {"transfer-id": "seven"}},
             "Failed to start file transfer: invalid TransferID 'seven' for 'first.mp3'",
             "Uploading first.mp3: Failed (invalid TransferID).\n"),
            ("TransferID beyond 32 bits", {"ImportResource.1": {"transfer-id": "4294967296"}},
             "Failed to start file transfer: invalid TransferID '4294967296' for 'first.mp3'",
             "Uploading first.mp3: Failed (invalid TransferID).\n"),
            ("progress refused", {"GetTransferProgress.1": {"status": ["IN_PROGRESS"], "fault-code": 717,
                                                            "fault-description": "No such file transfer"}},
             "Failed to track file transfer: No such file transfer",
             "Uploading first.mp3: Failed (tracking failed).\n"),
            ("progress refused later", {"ImportResource.1": {"fetch-at-end": True}, "GetTransferProgress.1": {
                "status": ["IN_PROGRESS"], "length": ["1"], "total": ["2"], "fault-code": 501,
                "fault-description": "Action Failed", "fault-from": 2}},
             "Failed to track file transfer: Action Failed",
             "Uploading first.mp3: Failed (tracking failed).\n"),
        ]
        for what, scenario, message, shown in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                second = self.media_file("second.png")
                run = self.upload("-u", server.udn, "-c", "c", self.media_file("first.mp3"), second)
                self.assertEqual(run.status, 1, run.process.describe())
                self.assertEqual(len(run.errors), 1, run.stderr)
                self.assertTrue(run.errors[0].startswith(message), run.errors)
                # A failed progress request ends the line before the next.
                self.assertEqual(run.progress(), shown + "Uploading second.png: Done.\n")
                self.assertEqual(server.stored(2), read_file(second))

    def test_file_changed_after_it_was_opened(self):
        # The file is opened before its item is created; what becomes of the
        # path afterwards changes nothing that is served. (what, change while
        # its item is being created)
        def replace_by_fifo(path):
            os.unlink(path)
            os.mkfifo(path)

        def replace_by_directory(path):
            os.unlink(path)
            os.makedirs(path)
        cases = [
            ("gone", os.unlink),
            ("now a directory", replace_by_directory),
            ("now a FIFO", replace_by_fifo),
        ]
        for what, change in cases:
            with self.subTest(what):
                # The answer waits long enough for the change to be made.
                server = self.start_server({"CreateObject.1": {"delay-ms": 5000}})
                first = self.media_file("first-%s.mp3" % what.replace(" ", "-"))
                content = read_file(first)
                second = self.media_file("second.png")
                run = self.start_upload("-u", server.udn, "-c", "c", first, second)
                server.wait_for_record("the first CreateObject", "request", "CreateObject")
                change(first)
                run.wait(harness.DEADLINE * 2)
                self.assert_clean(run)
                self.assertEqual(run.status, 0, run.process.describe())
                self.assertEqual(run.errors, [])
                self.assertEqual([os.path.basename(upload_lib.source_path(r))
                                  for r in server.requests("ImportResource")],
                                 [os.path.basename(first), "second.png"])
                self.assertEqual(server.stored(1), content)

    def test_largest_transfer_id_is_tracked(self):
        server = self.start_server({"ImportResource": {"transfer-id": "4294967295", "fetch-at-end": True},
                                    "GetTransferProgress": scripted(["IN_PROGRESS", "COMPLETED"], [1, 2], [2, 2])})
        run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"))
        self.assertEqual(run.status, 0)
        self.assertEqual(run.progress(), "Uploading a.mp3: Done.\n")
        self.assertEqual([r["args"] for r in server.requests("GetTransferProgress")],
                         [[["TransferID", "4294967295"]]] * 2)

    def test_real_progress(self):
        # The server reports the bytes it has really fetched so far, over
        # some seconds; the line on a terminal follows.
        server = self.start_server({"ImportResource": {"fetch-chunk": 50000, "fetch-interval-ms": 400}})
        song = self.media_file("big.mp3", size=1000000)
        run = self.upload("-u", server.udn, "-c", "c", song, timeout=harness.DEADLINE * 2, terminal=(50, 100))
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(server.stored(1), read_file(song))
        self.assertNotIn(b"\b", run.process.stdout)
        screen = run.screen()
        self.assert_whole_redraws(screen)
        redraws = screen.progress_redraws("big.mp3")
        shares = [share for share, _, _, _, _ in redraws]
        # The first may show what the sockets took before the server
        # counted; from its first answer on the server's figures go up.
        self.assertEqual(shares[1:], sorted(shares[1:]))
        self.assertGreater(len(set(shares)), 1)
        self.assertTrue(all(0 <= share <= 99 for share in shares), redraws)
        self.assertEqual({whole for _, _, whole, _, _ in redraws}, {"976.6\u00a0KiB"}, redraws)
        # Once there is something to go by: the rate, and the time left.
        self.assertIsNone(redraws[0][3], redraws)
        self.assertTrue(any(rate is not None and rate != "0 bytes" and left is not None
                            for _, _, _, rate, left in redraws), redraws)
        # What stays is the line alone.
        self.assertEqual(screen.lines, ["UPnP context created for interface lo (127.0.0.1)",
                                        "Uploading big.mp3: Done."])

    def test_slow_server_gets_one_request_at_a_time(self):
        server = self.start_server(upload_lib.unfetched({"GetTransferProgress": dict(
            scripted(["IN_PROGRESS"] * 3 + ["COMPLETED"], [1, 2, 3, 4], [4] * 4), **{"delay-ms": 2500})}))
        run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), timeout=harness.DEADLINE * 2)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.progress(), "Uploading a.mp3: Done.\n")
        self.assertEqual(len(server.requests("GetTransferProgress")), 4)
        self.assert_one_request_at_a_time(server, "GetTransferProgress")

    def test_nothing_else_is_served(self):
        server = self.start_server({"GetTransferProgress": FOREVER})
        directory = os.path.join(self.files_dir, "music")
        os.makedirs(directory)
        song = self.media_file("song one.mp3", directory=directory)
        neighbour = self.media_file("neighbour.mp3", directory=directory)
        secret = self.media_file("secret.txt")
        run = self.start_upload("-u", server.udn, "-c", "c", song)
        record = server.wait_for_record("ImportResource", "request", "ImportResource")[0]
        uri = upload_lib.args(record)["SourceURI"]
        served = urllib.parse.urlsplit(uri).path
        token = served.rsplit("/", 1)[0]
        self.assertEqual(http_get(uri, served), (200, read_file(song)))
        quoted = urllib.parse.quote
        elsewhere = [
            quoted(song), quoted(neighbour), quoted(directory), quoted(directory) + "/", "/", quoted(self.files_dir),
            quoted(secret), quoted(directory + "/../secret.txt"), quoted(directory) + "/%2e%2e/secret.txt",
            quoted(directory) + "/..%2fsecret.txt", served + "/../../secret.txt", served + "/../neighbour.mp3",
            served + "%2f..%2fneighbour.mp3", quoted(directory + "/song one.mp3/../neighbour.mp3"),
            "/etc/passwd", token, token + "/", token + "/neighbour.mp3", token + "/song%20one.mp3/x",
            token + "/song%2520one.mp3", token.upper() + "/song%20one.mp3", served + quoted(directory),
        ]
        for target in elsewhere:
            with self.subTest(target):
                # libsoup refuses an encoded '/' in a path itself, before
                # any handler sees the request.
                self.assertEqual(http_get(uri, target)[0], 400 if "%2f" in target.lower() else 404)
        server.byebye()
        run.wait()
        self.assert_clean(run)

    def test_http_answers(self):
        server = self.start_server({"GetTransferProgress": FOREVER})
        song = self.media_file("song.mp3", size=1000)
        content = read_file(song)
        run = self.start_upload("-u", server.udn, "-c", "c", song)
        record = server.wait_for_record("ImportResource", "request", "ImportResource")[0]
        uri = upload_lib.args(record)["SourceURI"]
        served = urllib.parse.urlsplit(uri).path
        whole = (200, None, content)
        # (what, method, Range header or None, status, Content-Range, body)
        cases = [
            ("whole file", "GET", None) + whole,
            ("head", "HEAD", None, 200, None, b""),
            ("first bytes", "GET", "bytes=0-9", 206, "bytes 0-9/1000", content[:10]),
            ("open end", "GET", "bytes=500-", 206, "bytes 500-999/1000", content[500:]),
            ("suffix", "GET", "bytes=-5", 206, "bytes 995-999/1000", content[995:]),
            ("end past the end is clamped", "GET", "bytes=990-5000", 206, "bytes 990-999/1000", content[990:]),
            ("last byte", "GET", "bytes=999-999", 206, "bytes 999-999/1000", content[999:]),
            ("start past the end", "GET", "bytes=1000-", 416, "bytes */1000", b""),
            ("no range satisfiable", "GET", "bytes=2000-3000,5000-", 416, "bytes */1000", b""),
            ("one of two satisfiable", "GET", "bytes=10-19,5000-", 206, "bytes 10-19/1000", content[10:20]),
            ("two ranges get the whole file", "GET", "bytes=0-1,5-6") + whole,
            ("invalid range is ignored", "GET", "bytes=9-5") + whole,
            ("other unit is ignored", "GET", "items=0-1") + whole,
            ("head of a range", "HEAD", "bytes=0-1", 206, "bytes 0-1/1000", b""),
        ]
        for what, method, byte_range, status, content_range, body in cases:
            with self.subTest(what):
                headers = [("Range", byte_range)] if byte_range else []
                got_status, got_headers, got_body = http_request(uri, served, method, headers)
                self.assertEqual((got_status, got_headers.get("Content-Range"), got_body),
                                 (status, content_range, body))
                if status != 416:
                    self.assertEqual(got_headers["Content-Type"], "audio/mpeg")
                    self.assertEqual(int(got_headers["Content-Length"]), len(body) if method == "GET" else
                                     len(content) if status == 200 else 2)
        for method in ("POST", "PUT", "DELETE", "OPTIONS"):
            with self.subTest(method):
                self.assertEqual(http_request(uri, served, method)[0], 501)
        server.byebye()
        run.wait()
        self.assert_clean(run)

    def test_swapping_the_file_changes_nothing_served(self):
        # While the file is hosted its path becomes a symlink to a
        # directory, to another (private) file, and to /: the original
        # bytes or 404, nothing else. The earlier file is gone by then.
        server = self.start_server({"GetTransferProgress.1": scripted(["COMPLETED"], [1], [1]),
                                    "GetTransferProgress.2": FOREVER})
        earlier = self.media_file("earlier.mp3")
        directory = os.path.join(self.files_dir, "music")
        os.makedirs(directory)
        victim = self.media_file("victim.mp3", directory=directory)
        original = read_file(victim)
        private = self.media_file("private.mp3", directory=directory)
        os.chmod(private, 0o600)
        run = self.start_upload("-u", server.udn, "-c", "c", earlier, victim)
        records = server.wait_for_record("the second ImportResource", "request", "ImportResource", count=2)
        earlier_uri, uri = [upload_lib.args(r)["SourceURI"] for r in records[:2]]
        served = urllib.parse.urlsplit(uri).path
        # Its transfer is over: the earlier file is no longer served.
        self.assertEqual(http_get(earlier_uri, urllib.parse.urlsplit(earlier_uri).path)[0], 404)
        quoted = urllib.parse.quote
        for what, target in (("a directory", directory), ("another file", private), ("/", "/")):
            with self.subTest(what):
                os.unlink(victim)
                os.symlink(target, victim)
                self.assertEqual(http_get(uri, served), (200, original))
                status, _, body = http_request(uri, served, headers=[("Range", "bytes=100-")])
                self.assertEqual((status, body), (206, original[100:]))
                for below in (served + "/etc/passwd", served + "/private.mp3", served + "/", served + "/.",
                              quoted(victim), quoted(victim) + "/private.mp3", quoted(victim) + "/etc/passwd",
                              quoted(private), "/etc/passwd"):
                    self.assertEqual(http_get(uri, below)[0], 404, below)
        self.assertEqual(server.stored(2), original)
        server.byebye()
        run.wait()
        self.assert_clean(run)
        self.assertEqual(run.progress(), "Uploading earlier.mp3: Done.\nUploading victim.mp3: Failed (server lost).\n")

    def test_file_cut_short_while_served(self):
        # Truncated on disk mid-transfer: the server gets a short body and
        # says so; the tool goes on with the next file.
        server = self.start_server({"ImportResource.1": {"fetch-chunk": 1 << 20, "fetch-interval-ms": 100}})
        big = self.media_file("big.mp3", size=64 << 20)
        small = self.media_file("small.mp3")
        run = self.start_upload("-u", server.udn, "-c", "c", big, small)
        server.wait_for_record("the first progress answer", "answer", "GetTransferProgress")
        os.truncate(big, 4096)
        run.wait(harness.DEADLINE * 2)
        self.assert_clean(run)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.progress(), "Uploading big.mp3: Failed (ERROR).\nUploading small.mp3: Done.\n")
        self.assertEqual(server.stored(2), read_file(small))

    def test_relative_paths_upload(self):
        sub = os.path.join(self.files_dir, "sub")
        os.makedirs(sub)
        song = self.media_file("song.mp3")
        picture = self.media_file("pic.png", directory=sub)
        server = self.start_server()
        run = self.upload("-u", server.udn, "-c", "c", "song.mp3", "./sub/../sub/pic.png", cwd=self.files_dir)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.errors, [])
        self.assertEqual(run.progress(), "Uploading song.mp3: Done.\nUploading pic.png: Done.\n")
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
        self.assertEqual(run.status, 1)
        self.assertEqual(len(run.errors), 1, run.stderr)
        self.assertIn(album, run.errors[0])
        # Refused before its item is made: no empty item is left behind.
        self.assertEqual(len(server.requests("CreateObject")), 1)
        imports = server.requests("ImportResource")
        self.assertEqual([urllib.parse.unquote(upload_lib.source_path(r)).rsplit("/", 1)[1] for r in imports],
                         ["song.mp3"])
        self.assertEqual(run.progress(), "Uploading song.mp3: Done.\n")


if __name__ == "__main__":
    harness.main()
