# SPDX-License-Identifier: GPL-2.0-or-later
"""What a new user meets first: a server that takes no new item in any
folder, or has no CreateObject at all, named as such by --list, --list -u
and the upload; file names after "--"; a UDN that is an option; a link
under -r that points nowhere; no dconf noise where HOME cannot be written."""

import os
import unittest.mock

import harness
import upload_lib
from upload_lib import container, didl

NO_FOLDER = ("MediaServer %s has no folder that takes new items: uploads are likely switched off "
             "in its settings")
NO_FOLDER_HINT = ("Hint: MediaServer %s has no folder that takes new items and refused to pick one "
                  "itself; uploads are likely switched off in its settings\n")
NO_UPLOADS = ("MediaServer %s does not accept uploads (its ContentDirectory has no CreateObject or "
              "ImportResource)")
# Rygel's root as it ships: the restricted "Files & Folders", and
# "Playlists", which takes containers only; DLNA.ORG_AnyContainer refused.
SWITCHED_OFF = {
    "Browse:0": {"result": didl(
        container("Filesystem", "Files & Folders", restricted=True, child_count=0),
        container("pl", "Playlists", child_count=0, create_classes=[("object.container", "0")]))},
    "CreateObject": {"fault-code": 720, "fault-description": "UPnP class not supported"},
}


class FirstContactTest(upload_lib.UploadTest):

    def test_a_server_with_uploads_switched_off(self):
        server = self.start_server(SWITCHED_OFF, options=["--friendly-name", "Off"])
        run = self.upload("--list", "-e", "lo")
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.stdout, "%s\tOff\tfixture-media-server\tuploads: no\n" % server.udn)
        run = self.upload("--list", "-u", server.udn)
        self.assertEqual(run.status, 1, run.process.describe())
        self.assertEqual(run.errors, [NO_FOLDER % server.udn])
        run = self.upload("-u", server.udn, self.media_file("a.mp3"))
        self.assertEqual(run.status, 1, run.process.describe())
        # The hint is the last word before the count, and no other hint
        # sends the user to a list of folders that has none.
        hints = [line + "\n" for line in run.stderr.splitlines() if line.startswith("Hint: ")]
        self.assertEqual(hints, [NO_FOLDER_HINT % server.udn])
        self.assertTrue(run.stderr.endswith(NO_FOLDER_HINT % server.udn +
                                            "upnp-upload: 1 of 1 files not uploaded\n"), run.stderr)

    def test_a_server_without_create_object(self):
        server = self.start_server(options=["--without-action", "CreateObject"])
        for argv in (["--list", "-u", server.udn], ["-u", server.udn, self.media_file("a.mp3")]):
            with self.subTest(argv[0]):
                run = self.upload(*argv)
                self.assertEqual(run.status, 2, run.process.describe())
                self.assertEqual(run.errors, [NO_UPLOADS % server.udn])
                self.assertEqual(run.stdout.count("\t"), 0)

    def test_files_after_the_end_of_the_options(self):
        server = self.start_server()
        self.media_file("-dash.mp3")
        run = self.upload("-u", server.udn, "-c", "0", "--", "-dash.mp3", cwd=self.files_dir)
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.after_start(), "Uploading -dash.mp3: Done.\n")

    def test_an_option_where_the_udn_goes(self):
        run = self.upload("-u", "-t", "5", "song.mp3")
        self.assertEqual((run.status, run.stdout, run.stderr),
                         (252, "", "upnp-upload: --udn needs a UDN: '-t' is an option\n"))

    def test_a_link_under_a_folder_that_points_nowhere(self):
        server = self.start_server()
        folder = os.path.join(self.files_dir, "album")
        os.makedirs(folder)
        self.media_file("a.mp3", directory=folder)
        os.symlink(os.path.join(folder, "gone.mp3"), os.path.join(folder, "b.mp3"))
        run = self.upload("-u", server.udn, "-c", "0", "-r", folder)
        self.assertEqual(run.status, 1, run.process.describe())
        self.assertEqual(run.errors, ["'%s' is a symbolic link that points nowhere"
                                      % os.path.join(folder, "b.mp3")])
        self.assertEqual(run.closing, "1 of 2 files not uploaded")
        self.assertEqual(run.after_start(), "Uploading album/a.mp3: Done.\n")

    def test_no_settings_read_where_home_cannot_be_written(self):
        # A GNOME desktop's proxy settings come through dconf, which cannot
        # make its directory in HOME here.
        server = self.start_server()
        env = {"HOME": "/proc", "XDG_CACHE_HOME": "", "XDG_RUNTIME_DIR": "",
               "XDG_CURRENT_DESKTOP": "GNOME"}
        # Not the tests' memory backend: the tool's own choice counts.
        settings = {key: value for key, value in os.environ.items() if key != "GSETTINGS_BACKEND"}
        with unittest.mock.patch.dict(os.environ, settings, clear=True):
            run = self.upload("-u", server.udn, "-c", "0", self.media_file("a.mp3"), env=env)
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.stderr, "")


if __name__ == "__main__":
    harness.main()
