# SPDX-License-Identifier: GPL-2.0-or-later
"""upnp-upload's command line: every start-up exit status, with its exact
messages on the right streams, and the help text."""

import os
import re
import subprocess

import harness
import upload_lib

# (long, short, argument label, description): the option table, in order.
OPTIONS = [
    ("search-timeout", "t", "SECONDS", "Search timeout"),
    ("container-id", "c", "CONTAINER_ID", "Destination container ID"),
    ("title", "i", "TITLE", "Title for item"),
    ("interface", "e", "INTERFACE", "Network interface to search MediaServer on"),
    ("ipv4", "4", None, "Use IPv4 only"),
    ("ipv6", "6", None, "Use IPv6 only"),
    ("udn", "u", "UDN", "UDN of the device to upload to"),
    ("list", "l", None, "List MediaServers, or the folders of --udn"),
    ("recursive", "r", None, "Upload the media files in folders named"),
    ("skip-existing", None, None, "Leave out files already on the server"),
    ("stall-timeout", None, "SECONDS", "Give up a transfer stalled this long"),
    ("version", None, None, "Show the version"),
]

CONTEXT_ERROR = re.compile(r"\Aupnp-upload: Error creating the GUPnP context: .*nosuch0.*\n\Z")

# 129, 130 and 143: ended by SIGHUP, SIGINT or SIGTERM, as a shell reports it.
EXIT_STATUSES = ["0", "1", "2", "129", "130", "143", "250", "251", "252", "255"]


class CommandLineTest(upload_lib.UploadTest):

    def check_help_text(self, text):
        # The usage line names the files (GLib writes the ellipses).
        self.assertRegex(text, r"\n  upnp-upload \[OPTION\W+\] FILE\W+ - Upload files to UPnP MediaServer\n")
        lines = [re.match(r"\s+(?:-(\w), )?--([\w-]+)(?:=(\S+))?\s+(.*)$", line) for line in text.splitlines()]
        table = [m.groups() for m in lines if m and m.group(1) != "h" and not m.group(2).startswith("help")]
        self.assertEqual(table, [(short, long, label, description)
                                 for long, short, label, description in OPTIONS])
        # The parser's own help options stay.
        self.assertRegex(text, r"-h, --help\s+Show help options")
        # What the option table cannot say: -t's unit and 0, examples, exit statuses.
        self.assertIn("--search-timeout is in seconds; 0 (the default) waits for the server\nwithout limit.", text)
        # Every line fits a terminal of 80 columns.
        self.assertEqual([line for line in text.splitlines() if len(line) > 80], [])
        # An example may go on in the next line, after a backslash.
        examples = re.findall(r"^    (upnp-upload .*)$", text.replace(" \\\n        ", " "), re.M)
        self.assertTrue(any(" -u uuid:" in e and " -c 1234 " in e for e in examples), examples)
        self.assertTrue(any("-c DLNA.ORG_AnyContainer" in e for e in examples), examples)
        self.assertTrue(any(" -r " in e for e in examples), examples)
        self.assertIn("upnp-upload --list", examples)
        self.assertTrue(any(e.startswith("upnp-upload --list -u uuid:") for e in examples), examples)
        statuses = text.partition("Exit status:\n")[2]
        self.assertEqual(re.findall(r"^  (\d+)  ", statuses, re.M), EXIT_STATUSES)

    def test_start_up_failures(self):
        existing = self.media_file("song.mp3")
        missing = os.path.join(self.tmp, "missing.mp3")
        # (what, argv, status, stdout, stderr); None: checked below.
        cases = [
            ("unknown option", ["--bogus", "-u", "uuid:x", existing], 255,
             "", "upnp-upload: option parsing failed: Unknown option --bogus. Try --help\n"),
            ("missing option argument", [existing, "-u"], 255,
             "", "upnp-upload: option parsing failed: Missing argument for -u. Try --help\n"),
            ("non-integer time-out", ["-t", "abc", "-u", "uuid:x", existing], 255, "",
             # GLib quotes the value in the locale's quotation marks.
             re.compile(r"\Aupnp-upload: option parsing failed: Cannot parse integer value \W+abc\W+ for -t\. "
                        r"Try --help\n\Z")),
            ("non-integer long time-out", ["--search-timeout=1.5", "-u", "uuid:x", existing], 255, "",
             re.compile(r"\Aupnp-upload: option parsing failed: Cannot parse integer value \W+1\.5\W+ "
                        r"for --search-timeout\. Try --help\n\Z")),
            ("negative time-out", ["-t", "-1", "-u", "uuid:x", existing], 252, "",
             "upnp-upload: --search-timeout must be 0 or more seconds\n"),
            ("negative stall time-out", ["--stall-timeout=-5", "-u", "uuid:x", existing], 252, "",
             "upnp-upload: --stall-timeout must be 0 or more seconds\n"),
            ("no arguments at all", [], 252, "", None),
            ("only options, no UDN", ["-t", "5"], 252, "", None),
            ("only options, with UDN", ["-u", "uuid:x"], 252, "", None),
            # The UDN check comes before the files are looked at.
            ("files but no UDN", [missing, existing], 252, "",
             "upnp-upload: Please provide UDN for the target server\n"),
            ("no existing file", ["-u", "uuid:x", missing, "relative/none.mp3"], 251, "",
             "upnp-upload: File %s does not exist\nupnp-upload: File relative/none.mp3 does not exist\n" % missing),
            # A name cannot steer the terminal either.
            ("name with control characters", ["-u", "uuid:x", "esc\x1b[2J\nFile x.mp3 \u009b.mp3"], 251, "",
             "upnp-upload: File esc\\x1b[2J\\nFile x.mp3 \\x9b.mp3 does not exist\n"),
            # An empty value names nothing: the option is named.
            ("empty UDN", ["-u", "", existing], 252, "", "upnp-upload: --udn must not be empty\n"),
            ("empty container", ["--container-id=", "-u", "uuid:x", existing], 252, "",
             "upnp-upload: --container-id must not be empty\n"),
            ("empty title", ["-i", "", "-u", "uuid:x", existing], 252, "", "upnp-upload: --title must not be empty\n"),
            ("empty interface", ["-e", "", "-u", "uuid:x", existing], 252, "",
             "upnp-upload: --interface must not be empty\n"),
            ("list on an empty interface", ["--list", "--interface="], 252, "",
             "upnp-upload: --interface must not be empty\n"),
            ("interface that does not exist", ["-e", "nosuch0", "-u", "uuid:x", existing], 250, "",
             CONTEXT_ERROR),
            # One family, as ping and curl take it.
            ("both families alone", ["-4", "-6", "-u", "uuid:x", existing], 252, "",
             "upnp-upload: -4 and -6 exclude each other\n"),
            ("list on both families alone", ["--list", "--ipv4", "--ipv6"], 252, "",
             "upnp-upload: -4 and -6 exclude each other\n"),
            # --list needs no file and no UDN, and takes no files.
            ("list with an unknown option", ["--list", "--bogus"], 255,
             "", "upnp-upload: option parsing failed: Unknown option --bogus. Try --help\n"),
            ("list with files", ["--list", existing], 252, "", "upnp-upload: --list takes no files\n"),
            ("list on an interface that does not exist", ["--list", "-e", "nosuch0"], 250, "", CONTEXT_ERROR),
            ("list of one server on an interface that does not exist", ["-l", "-e", "nosuch0", "-u", "uuid:x"],
             250, "", CONTEXT_ERROR),
        ]
        for what, argv, status, stdout, stderr in cases:
            with self.subTest(what):
                run = self.upload(*argv, cwd=self.tmp)
                self.assertEqual(run.status, status, run.process.describe())
                self.assertEqual(run.stdout, stdout)
                if stderr is None:
                    # Called without work: the help, on standard error.
                    self.assertTrue(run.stderr.endswith("\n\n"), run.stderr)
                    self.check_help_text(run.stderr)
                elif isinstance(stderr, re.Pattern):
                    self.assertRegex(run.stderr, stderr)
                else:
                    self.assertEqual(run.stderr, stderr)

    def test_interface_without_ipv4_address(self):
        # A network of this namespace with no address at all (its peer is
        # down, so it has no link-local one either), one with IPv6 alone
        # and one with IPv4 alone.
        subprocess.run(["ip", "link", "add", "noaddr0", "type", "veth", "peer", "name", "noaddr1"], check=True)
        self.addCleanup(subprocess.run, ["ip", "link", "del", "noaddr0"])
        subprocess.run(["ip", "link", "set", "noaddr0", "up"], check=True)
        harness.add_veth("only6a", "fd00:77::1/64", "only6b", "fd00:77::2/64")
        harness.add_veth("only4a", "10.77.0.1/24", "only4b", "10.77.0.2/24")
        for name in ("only4a", "only4b"):
            # No link-local IPv6 address either.
            subprocess.run(["ip", "-6", "addr", "flush", "dev", name], check=True)
            harness._sysctl("net/ipv6/conf/%s/disable_ipv6" % name, "1")
        # (interface, options, what it has not)
        cases = [
            ("noaddr0", [], "IPv4 or IPv6"),
            ("noaddr0", ["-4"], "IPv4"),
            ("noaddr0", ["-6"], "IPv6"),
            ("only6a", ["-4"], "IPv4"),
            ("only4a", ["--ipv6"], "IPv6"),
        ]
        for interface, options, missing in cases:
            for argv in (["-e", interface] + options + ["-u", "uuid:x", self.media_file("a.mp3")],
                         ["--list", "-e", interface] + options):
                with self.subTest(argv=argv):
                    run = self.upload(*argv)
                    self.assertEqual((run.status, run.stdout), (250, ""))
                    self.assertEqual(run.stderr, "upnp-upload: Error creating the GUPnP context: "
                                                 "interface %s has no %s address\n" % (interface, missing))

    def test_help_option(self):
        for option in ("--help", "-h", "-?"):
            with self.subTest(option):
                run = self.upload(option)
                self.assertEqual(run.status, 0)
                self.check_help_text(run.stdout)
                self.assertEqual(run.stderr, "")

    def test_usage_line_in_every_locale(self):
        # GLib writes a character that the console's charset lacks as "?":
        # in the C locale the ellipses are written in ASCII. (locale, usage
        # line) for --help on standard output and without files on standard
        # error.
        cases = [
            ("C", "upnp-upload [OPTION...] FILE... - Upload files to UPnP MediaServer"),
            ("C.UTF-8", "upnp-upload [OPTION\u2026] FILE\u2026 - Upload files to UPnP MediaServer"),
        ]
        for locale, usage in cases:
            for argv in (["--help"], []):
                with self.subTest(locale=locale, argv=argv):
                    run = self.upload(*argv, env={"LANG": locale, "LC_ALL": locale})
                    text = run.process.stdout if argv else run.process.stderr
                    self.assertIn(("\n  %s\n" % usage).encode(), text)

    def test_version_option(self):
        run = self.upload("--version")
        self.assertEqual((run.status, run.stdout, run.stderr), (0, "upnp-upload %s\n" % harness.VERSION, ""))

    def test_manual_and_readme_in_step_with_help(self):
        with open(os.path.join(harness.SOURCE_DIR, "doc", "upnp-upload.1.scd"), encoding="utf-8") as page:
            manual = page.read()
        options = [option for option in re.findall(r"^(?:\*-(\w)\*, )?\*--([\w-]+)\*(?:=_(\S+)_)?\n\t(.*)$",
                                                   manual, re.M) if option[0] != "h"]
        self.assertEqual([(short or None, long, label or None) for short, long, label, _ in options],
                         [(short, long, label) for long, short, label, _ in OPTIONS])
        for (_, _, _, text), (_, _, _, description) in zip(options, OPTIONS):
            # Each explains its help text further, without scdoc's marks.
            self.assertTrue(re.sub(r"[*_]", "", text).startswith(description), (text, description))
        statuses = manual.partition("# EXIT STATUS")[2].partition("\n# ")[0]
        self.assertEqual(re.findall(r"^\*(\d+)\*$", statuses, re.M), EXIT_STATUSES)
        with open(os.path.join(harness.SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
            table = readme.read().partition("### Exit status")[2].partition("\n#")[0]
        self.assertEqual(re.findall(r"^\| (\d+) \|", table, re.M), EXIT_STATUSES)

    def test_missing_files_are_skipped_and_the_rest_uploaded(self):
        server = self.start_server()
        song = self.media_file("song.mp3")
        missing = os.path.join(self.tmp, "gone.mp3")
        run = self.upload("-u", server.udn, missing, song)
        self.assertEqual(run.status, 1, run.process.describe())
        self.assertEqual(run.errors, ["File %s does not exist" % missing])
        self.assertEqual(run.closing, "1 of 2 files not uploaded")
        self.assertTrue(run.stdout.startswith("UPnP context created for interface lo (127.0.0.1)\n"),
                        run.stdout)
        self.assertEqual(len(server.requests("CreateObject")), 1)
        self.assertEqual(server.stored(1), open(song, "rb").read())


if __name__ == "__main__":
    harness.main()
