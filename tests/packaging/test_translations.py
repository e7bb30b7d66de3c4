# SPDX-License-Identifier: GPL-2.0-or-later
"""The German catalogue as a user under de_DE.UTF-8 meets it: the help of
both programs in German and within 80 columns, --version as ever, and the
lines that scripts read still in English while the rest of the run speaks
German.

The locale is generated into a temporary directory (LOCPATH), and the
build's catalogues are mounted where the programs look for them (their
LOCALEDIR), in the mount namespace this test runs in (tests/packaging's
meson.build starts it under unshare --mount): the real tree is not
touched."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import harness

for _suite in ("upload", "event-monitor"):
    sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "tests", _suite))
import upload_lib  # noqa: E402
from monitor_lib import TIMESTAMP, Devices, JsonMonitor, Monitor, end_all, service_id, sync  # noqa: E402
from upload_lib import container, didl  # noqa: E402

LOCALEDIR = os.environ["QM_LOCALEDIR"]
# The summaries of --help: the first line of each, in German.
SUMMARIES = {
    "src/upload/upnp-upload":
        "Lädt jede DATEI auf den UPnP-Medienserver mit der angegebenen UDN hoch: legt\n",
    "src/event-monitor/upnp-event-monitor":
        "Gibt eine Zeile für jede Änderung einer ereignisgesteuerten Zustandsvariablen\n",
}


def mount_catalogues(catalogues):
    """Puts the directory catalogues (LANG/LC_MESSAGES/quillmesh.mo) at
    LOCALEDIR. Where LOCALEDIR does not exist, an empty tmpfs over the
    nearest directory that does makes room for it."""
    existing = LOCALEDIR
    while not os.path.isdir(existing):
        existing = os.path.dirname(existing)
    if existing != LOCALEDIR:
        subprocess.run(["mount", "-t", "tmpfs", "qm-locale", existing], check=True)
        os.makedirs(LOCALEDIR)
    subprocess.run(["mount", "--bind", catalogues, LOCALEDIR], check=True)


def german_locale(directory):
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(directory, "de_DE.UTF-8")],
                   check=True, capture_output=True)
    return {"LOCPATH": directory, "LC_ALL": "de_DE.UTF-8", "LANG": "de_DE.UTF-8", "LANGUAGE": ""}


class GermanTest(upload_lib.UploadTest):

    @classmethod
    def setUpClass(cls):
        if os.readlink("/proc/self/ns/mnt") == os.readlink("/proc/%d/ns/mnt" % os.getppid()):
            raise AssertionError("not in a mount namespace of its own: run it under unshare --mount")
        cls.locale_dir = tempfile.mkdtemp(prefix="qm-locale-")
        cls.german = german_locale(cls.locale_dir)
        mount_catalogues(os.path.join(harness.BUILD_DIR, "po"))
        # Everything this test starts, the fixtures too, runs in German.
        cls.saved = {name: os.environ.get(name) for name in cls.german}
        os.environ.update(cls.german)

    @classmethod
    def tearDownClass(cls):
        for name, value in cls.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        shutil.rmtree(cls.locale_dir, ignore_errors=True)

    def run_program(self, program, *argv):
        return subprocess.run([harness.built(program), *argv], capture_output=True, text=True,
                              timeout=harness.DEADLINE)

    def test_help_in_german_within_80_columns(self):
        for program, summary in SUMMARIES.items():
            with self.subTest(program):
                result = self.run_program(program, "--help")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertIn("\n\n" + summary, result.stdout)
                self.assertRegex(result.stdout, r"\n  --version +Version anzeigen\n")
                self.assertEqual([line for line in result.stdout.splitlines() if len(line) > 80], [])

    def test_version_as_in_every_locale(self):
        for program in SUMMARIES:
            name = os.path.basename(program)
            with self.subTest(name):
                result = self.run_program(program, "--version")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, "%s %s\n" % (name, harness.VERSION), ""))

    def test_upload_lines_for_scripts_stay_english(self):
        root = didl(container("music", "Musik", create_classes=["object.item.audioItem.musicTrack"]),
                    container("open", "Offen"))
        server = self.start_server({"Browse:0": {"result": root}, "Browse:music": {"result": didl()},
                                    "Browse:open": {"result": didl()}},
                                   options=["--friendly-name", "Wohnzimmer"])
        listing = self.upload("--list", "-e", "lo", "-t", "3")
        self.assertEqual((listing.status, listing.stderr), (0, ""))
        self.assertEqual(listing.stdout, "%s\tWohnzimmer\tfixture-media-server\tuploads: yes\n" % server.udn)
        folders = self.upload("--list", "-e", "lo", "-u", server.udn)
        self.assertEqual((folders.status, folders.stderr), (0, ""))
        self.assertEqual(folders.stdout, "music\tMusik\taccepts: audio\nopen\tOffen\taccepts: anything\t"
                                         "automatic choice\n")
        picking = self.start_server({"Browse:0": {"result": didl(container(
            "pl", "Wiedergabelisten", child_count=0, create_classes=[("object.container", "0")]))}})
        folders = self.upload("--list", "-e", "lo", "-u", picking.udn)
        # No folder for items: uploads are likely switched off, said in German.
        self.assertEqual((folders.status, folders.stderr), (1, (
            "upnp-upload: Der Medienserver %s hat keinen Ordner, der neue Objekte annimmt: "
            "wahrscheinlich sind Uploads in seinen Einstellungen ausgeschaltet\n") % picking.udn))
        self.assertEqual(folders.stdout, "pl\tWiedergabelisten\taccepts: containers\n"
                                         "DLNA.ORG_AnyContainer\tany container\tautomatic choice\n")
        # The run around them speaks German: it has the catalogue.
        upload = self.upload("-e", "lo", "-u", server.udn, "-c", "music", self.media_file("lied.mp3"))
        self.assertEqual(upload.status, 0, upload.process.describe())
        self.assertEqual(upload.stdout, "UPnP-Kontext für Schnittstelle lo (127.0.0.1) erstellt\n"
                                        "lied.mp3 wird hochgeladen: Fertig.\n")

    def test_event_lines_stay_as_they_are(self):
        udn = "uuid:3c7d-monitor-german"
        devices = Devices([("probe", udn)])
        text, as_json = Monitor(tz="UTC"), JsonMonitor(tz="UTC")
        self.addCleanup(end_all, [text, as_json], devices)
        for monitor in (text, as_json):
            sync(devices, monitor)
        devices.set(0, "Probe", "Text", b"3,5")
        line = re.compile(rb"^" + TIMESTAMP + re.escape(b"|%s|%s|Text|3,5\n" % (
            udn.encode(), service_id("Probe").encode())), re.M)
        text.wait_for(line.search)
        as_json.wait_for(lambda data: [o for o in JsonMonitor.objects_of(data) if o["value"] == "3,5"])
        event = [o for o in as_json.objects() if o["value"] == "3,5"][0]
        self.assertRegex(event["time"].encode(), b"^" + TIMESTAMP + b"$")
        self.assertEqual((event["udn"], event["variable"], event["interface"]), (udn, "Text", "lo"))
        # The notes around them are German: the monitor has its catalogue.
        self.assertTrue(any(note.startswith("Neues Gerät ") for note in text.info_lines()),
                        text.describe())


if __name__ == "__main__":
    harness.main()
