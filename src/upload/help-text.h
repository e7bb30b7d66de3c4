// SPDX-License-Identifier: GPL-2.0-or-later
// The texts of --help around the option table, kept in step with the man
// page (doc/upnp-upload.1.scd) and the README.
#pragma once

#include <glib/gi18n.h>

// Marked here, translated where the help is put together.

inline constexpr const char *HELP_SUMMARY =
    N_("Uploads each FILE to the UPnP MediaServer with the given UDN: creates an\n"
       "item for it, serves the file from this program's own HTTP server, has the\n"
       "MediaServer fetch it and shows the progress. Without --container-id each\n"
       "file goes into the last unrestricted child of the server's root container\n"
       "that takes its kind of media (by its upnp:createClass entries), or, where\n"
       "none does, to DLNA.ORG_AnyContainer: the server picks the folder.\n"
       "\n"

       "The UDN may be given without its \"uuid:\" prefix, in any case.\n"
       "Without --interface every network is searched, on each of its addresses,\n"
       "IPv4 and IPv6 (-4 and -6 keep to one family).\n"
       "--search-timeout is in seconds; 0 (the default) waits for the server\n"
       "without limit. --list without --udn searches for 3 seconds when it is 0.\n"
       "--list shows the servers, or the folders of --udn, that answer on the\n"
       "network of --interface, or else on every network.\n"
       "--stall-timeout is 60 seconds unless given; 0 never gives up a transfer.\n"
       "With --recursive each folder named, and every folder below it, becomes a\n"
       "container of the same title in the destination (one of that title there\n"
       "already is used), where the destination takes containers.\n"
       "--skip-existing leaves out a file whose container holds an item of the\n"
       "same title and size: a run stopped and run again goes on where it stopped.");

// parse_options joins this to HELP_SUMMARY with a blank line between and sets the two as the
// summary, which GLib prints above the option table, so the text needs no newline at either end.
// N_ only marks the literal for the message catalogue and leaves the string as it is; the lookup
// happens when _() is given the constant. The English text is therefore the key: after any change
// to it, even of a line break, the lookup finds no translation and the English is shown until the
// catalogues follow. Joining the two before translating would miss in the same way.
inline constexpr const char *HELP_PROGRESS =
    N_("On a terminal the progress line shows the share, the bytes, the rate and\n"
       "the time left, redrawn in place; into a file or a pipe go only\n"
       "\"Uploading NAME: \" and how the transfer ended.");

// Set as the description, which GLib prints below the option table. The numbers are typed by hand,
// so a change to ExitStatus, to the checks in parse_options or to WIND_DOWN_SECONDS has to be
// carried over here. 252 stands for the cases that end in usage_error and for the help shown when
// no file is named. The signal rows are what a shell makes of a process killed by a signal, 128
// plus its number: 128 + 1 = 129, 128 + 2 = 130, 128 + 15 = 143. In the examples, a doubled
// backslash before the newline prints as one, so a command pasted from the help continues on its
// next line.
inline constexpr const char *HELP_DESCRIPTION =
    N_("Examples:\n"
       "  Upload into a container whose id you know:\n"
       "    upnp-upload -u uuid:2b2866cd-127d-4d4d-87af-7397f77fe001 -c 1234 song.mp3\n"
       "  Let the server choose the container:\n"
       "    upnp-upload -u uuid:2b2866cd-127d-4d4d-87af-7397f77fe001 \\\n"
       "        -c DLNA.ORG_AnyContainer *.jpg\n"
       "  Upload a folder with the media files in all its subfolders:\n"
       "    upnp-upload -u uuid:2b2866cd-127d-4d4d-87af-7397f77fe001 -c 1234 -r Music\n"
       "  The same again, adding only what is not on the server yet:\n"
       "    upnp-upload -u uuid:2b2866cd-127d-4d4d-87af-7397f77fe001 -c 1234 \\\n"
       "        -r --skip-existing Music\n"
       "  Find the servers (UDN, name, model, whether they take uploads):\n"
       "    upnp-upload --list\n"
       "  List the folders of one server, with the id to give to -c:\n"
       "    upnp-upload --list -u uuid:2b2866cd-127d-4d4d-87af-7397f77fe001\n"
       "\n"
       "Exit status:\n"
       "  0    every file named or found in a folder was uploaded, or was on the\n"
       "       server already (--skip-existing); --list: found what it was asked\n"
       "       for; --help, --version\n"
       "  1    at least one file was not uploaded (skipped, failed, server lost,\n"
       "       no container to be chosen), a folder could not be read, or the\n"
       "       server holds no destination for files (--list --udn)\n"
       "  2    the server was not found within --search-timeout, its description\n"
       "       could not be read, it has no ContentDirectory or takes no uploads\n"
       "       (--list --udn too); --list found no server\n"
       "  129  ended by SIGHUP (the terminal closed), as a shell reports it\n"
       "  130  ended by Ctrl-C (SIGINT): the transfer in hand is stopped and its\n"
       "       item removed, within 5 seconds; a second Ctrl-C ends it at once\n"
       "  143  ended by SIGTERM, as Ctrl-C\n"
       "  250  the network context could not be created (e.g. no such --interface,\n"
       "       or one without an address of the families used)\n"
       "  251  none of the named files exists\n"
       "  252  no file named, no --udn, files given with --list, a time below 0,\n"
       "       an option with an empty value, or -4 with -6\n"
       "  255  the command line could not be parsed\n");
