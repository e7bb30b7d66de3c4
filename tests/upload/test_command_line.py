"""upnp-upload's command line: every start-up exit status, with its exact
messages on the right streams, and the help text."""

import os
import re

import harness
import upload_lib

# (long, short, argument label, description): the option table, in order.
OPTIONS = [
    ("search-timeout", "t", "seconds", "Search Timeout"),
    ("container-id", "c", "CONTAINER_ID", "Destination Container ID"),
    ("title", "i", "TITLE", "Title for item"),
    ("interface", "e", "INTERFACE", "Network interface to search MediaServer on"),
    ("udn", "u", "UDN", "UDN of the device to upload to"),
]


class CommandLineTest(upload_lib.UploadTest):

    def check_help_text(self, text):
        self.assertIn("- Upload files to UPnP MediaServer", text)
        lines = [re.match(r"\s+-(\w), --([\w-]+)=(\S+)\s+(.*)$", line) for line in text.splitlines()]
        table = [m.groups() for m in lines if m]
        self.assertEqual(table, [(short, long, label, description)
                                 for long, short, label, description in OPTIONS])
        # The parser's own help options stay.
        self.assertRegex(text, r"-h, --help\s+Show help options")

    def test_start_up_failures(self):
        existing = self.media_file("song.mp3")
        missing = os.path.join(self.tmp, "missing.mp3")
        # (what, argv, status, stdout, stderr); None: checked below.
        cases = [
            ("unknown option", ["--bogus", "-u", "uuid:x", existing], 255,
             "option parsing failed: Unknown option --bogus\n", ""),
            ("missing option argument", [existing, "-u"], 255,
             "option parsing failed: Missing argument for -u\n", ""),
            ("non-integer time-out", ["-t", "abc", "-u", "uuid:x", existing], 255,
             # GLib quotes the value in the locale's quotation marks.
             re.compile(r"\Aoption parsing failed: Cannot parse integer value \W+abc\W+ for -t\n\Z"), ""),
            ("non-integer long time-out", ["--search-timeout=1.5", "-u", "uuid:x", existing], 255,
             re.compile(r"\Aoption parsing failed: Cannot parse integer value \W+1\.5\W+ "
                        r"for --search-timeout\n\Z"), ""),
            ("no arguments at all", [], 252, None, ""),
            ("only options, no UDN", ["-t", "5"], 252, None, ""),
            ("only options, with UDN", ["-u", "uuid:x"], 252, None, ""),
            # The UDN check comes before the files are looked at.
            ("files but no UDN", [missing, existing], 252,
             "Error: Please provide UDN for the target server\n", ""),
            ("no existing file", ["-u", "uuid:x", missing, "relative/none.mp3"], 251, "",
             "File %s does not exist\nFile relative/none.mp3 does not exist\n" % missing),
            # A name cannot steer the terminal either.
            ("name with control characters", ["-u", "uuid:x", "esc\x1b[2J\nFile x.mp3 \u009b.mp3"], 251, "",
             "File esc\\x1b[2J\\nFile x.mp3 \\x9b.mp3 does not exist\n"),
            ("interface that does not exist", ["-e", "nosuch0", "-u", "uuid:x", existing], 250, "",
             None),
        ]
        for what, argv, status, stdout, stderr in cases:
            with self.subTest(what):
                run = self.upload(*argv, cwd=self.tmp)
                self.assertEqual(run.status, status, run.process.describe())
                if stdout is None:
                    self.assertTrue(run.stdout.endswith("\n\n"), run.stdout)
                    self.check_help_text(run.stdout)
                elif isinstance(stdout, re.Pattern):
                    self.assertRegex(run.stdout, stdout)
                else:
                    self.assertEqual(run.stdout, stdout)
                if stderr is None:
                    self.assertRegex(run.stderr, r"\AError creating the GUPnP context: .*nosuch0.*\n\Z")
                else:
                    self.assertEqual(run.stderr, stderr)

    def test_help_option(self):
        for option in ("--help", "-h", "-?"):
            with self.subTest(option):
                run = self.upload(option)
                self.assertEqual(run.status, 0)
                self.check_help_text(run.stdout)
                self.assertEqual(run.stderr, "")

    def test_missing_files_are_skipped_and_the_rest_uploaded(self):
        server = self.start_server()
        song = self.media_file("song.mp3")
        missing = os.path.join(self.tmp, "gone.mp3")
        run = self.upload("-u", server.udn, missing, song)
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertIn("File %s does not exist\n" % missing, run.stderr)
        self.assertTrue(run.stdout.startswith("UPnP context created for interface lo (127.0.0.1)\n"),
                        run.stdout)
        self.assertEqual(len(server.requests("CreateObject")), 1)
        self.assertEqual(server.stored(1), open(song, "rb").read())

    def test_status_is_zero_once_the_loop_has_run(self):
        # Every way the main loop can end, however the uploads fared.
        cases = [
            ("all uploaded", {}),
            ("item creation failed", {"CreateObject": {"fault-code": 720, "fault-description": "No"}}),
            ("transfer failed", {"GetTransferProgress": {"status": ["ERROR"]}}),
            ("no container", {"Browse": {"result": upload_lib.didl()}}),
        ]
        for what, scenario in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                run = self.upload("-u", server.udn, self.media_file("a.mp3"))
                self.assertEqual(run.status, 0, run.process.describe())


if __name__ == "__main__":
    harness.main()
