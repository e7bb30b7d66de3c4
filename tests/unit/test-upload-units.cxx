// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the parts of upnp-upload that need no network.
#include "destination-choice.h"
#include "didl.h"
#include "file-server.h"
#include "folder-walk.h"
#include "media-kind.h"
#include "options.h"
#include "progress-line.h"
#include "report.h"
#include "run.h"
#include "transfer.h"

#include <libgupnp-av/gupnp-av.h>
#include <glib/gstdio.h>
#include <pthread.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// --- class table --------------------------------------------------------

void test_class_from_file_name()
{
    // A null class means that the file is not one to upload. g_assert_cmpstr takes null on either
    // side and holds two nulls equal, so such rows need no branch of their own.
    struct Case {
        const char *path;
        const char *upnp_class;
    } cases[] = {
        {"/music/song.mp3", "object.item.audioItem.musicTrack"},
        {"/music/a.flac", "object.item.audioItem.musicTrack"},
        {"/music/take.wav", "object.item.audioItem.musicTrack"},
        {"/video/clip.mp4", "object.item.videoItem"},
        {"/video/film.mkv", "object.item.videoItem"},
        {"/video/old.avi", "object.item.videoItem"},
        {"/pictures/photo.jpg", "object.item.imageItem"},
        {"/pictures/icon.png", "object.item.imageItem"},
        {"/docs/notes.txt", nullptr},
        {"/docs/paper.pdf", nullptr},
        {"/bin/tool", nullptr},
        // Only the name counts: the file need not exist, nor hold what it says.
        {"/nowhere/really-text.mp3", "object.item.audioItem.musicTrack"},
    };
    for (const auto &c : cases) {
        // Returns a string that the caller frees, here at the end of each round.
        g_autofree char *mime = guess_mime_type(c.path);
        g_test_message("%s -> %s", c.path, mime);
        g_assert_cmpstr(upnp_class_for_mime_type(mime), ==, c.upnp_class);
    }
}

void test_class_from_mime_type()
{
    // Only the part up to and including the slash decides: "audio/" is enough, "audio" is not, and
    // "xaudio/mpeg" shows that the match is at the start. Null is a valid input and has no class.
    struct Case {
        const char *mime;
        const char *upnp_class;
    } cases[] = {
        {"audio/mpeg", "object.item.audioItem.musicTrack"},
        {"audio/", "object.item.audioItem.musicTrack"},
        {"video/x-matroska", "object.item.videoItem"},
        {"image/svg+xml", "object.item.imageItem"},
        {"text/plain", nullptr},
        {"application/ogg", nullptr},
        {"audio", nullptr},
        {"xaudio/mpeg", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const auto &c : cases)
        g_assert_cmpstr(upnp_class_for_mime_type(c.mime), ==, c.upnp_class);
}

// --- the item document, read back with the DIDL-Lite parser -------------

struct ParsedItem {
    // The defaults are chosen to fail: count stays 0 if the parser reports no item, and restricted
    // starts as TRUE where the test expects FALSE, so a pass means that the value was really read.
    int count = 0;
    std::string parent_id, id, title, upnp_class, uri, mime, protocol;
    gboolean restricted = TRUE;
    int resources = 0;
    bool uri_set = false;
};

// Runs for each item that the parser meets and overwrites what the one before left, so the fields
// are meaningful only with a count of 1. The strings are copied because the item is not held
// beyond the callback.
void parsed_item_cb(GUPnPDIDLLiteParser *, GUPnPDIDLLiteItem *item, gpointer user_data)
{
    auto *parsed = static_cast<ParsedItem *>(user_data);
    auto *object = GUPNP_DIDL_LITE_OBJECT(item);
    parsed->count++;
    // A std::string cannot be made from null, so a missing value becomes the text "(null)", which
    // also tells it from an empty one.
    auto str = [](const char *s) { return std::string(s != nullptr ? s : "(null)"); };
    parsed->parent_id = str(gupnp_didl_lite_object_get_parent_id(object));
    parsed->id = str(gupnp_didl_lite_object_get_id(object));
    parsed->title = str(gupnp_didl_lite_object_get_title(object));
    parsed->upnp_class = str(gupnp_didl_lite_object_get_upnp_class(object));
    parsed->restricted = gupnp_didl_lite_object_get_restricted(object);
    // The list and a reference to each of its resources belong to the caller and are released at
    // the end. No resources is a null list, whose length is 0.
    GList *resources = gupnp_didl_lite_object_get_resources(object);
    parsed->resources = static_cast<int>(g_list_length(resources));
    // Only the first resource is looked at; the test checks apart from this that there is just
    // one.
    if (resources != nullptr) {
        auto *res = GUPNP_DIDL_LITE_RESOURCE(resources->data);
        const char *uri = gupnp_didl_lite_resource_get_uri(res);
        parsed->uri_set = uri != nullptr;
        parsed->uri = str(uri);
        GUPnPProtocolInfo *info = gupnp_didl_lite_resource_get_protocol_info(res);
        parsed->mime = str(gupnp_protocol_info_get_mime_type(info));
        parsed->protocol = str(gupnp_protocol_info_get_protocol(info));
    }
    g_list_free_full(resources, g_object_unref);
}

// Parsing is synchronous: the signal is emitted inside the parse call, so the pointer to the local
// result is still good when the callback uses it. A document that does not parse fails the test
// here.
ParsedItem parse_item(const char *didl)
{
    ParsedItem parsed;
    g_autoptr(GUPnPDIDLLiteParser) parser = gupnp_didl_lite_parser_new();
    g_signal_connect(parser, "item-available", G_CALLBACK(parsed_item_cb), &parsed);
    g_autoptr(GError) error = nullptr;
    g_assert_true(gupnp_didl_lite_parser_parse_didl(parser, didl, &error));
    g_assert_no_error(error);
    return parsed;
}

void test_item_document()
{
    // A null title means that the name at the end of the path is used. Each byte that XML cannot
    // carry becomes one U+FFFD: "\xff\x9b" is no UTF-8 and gives two of them, "\x01\x1b" likewise.
    // Tab, DEL and the C1 character U+009B are allowed in XML and stay.
    struct Case {
        const char *path, *title, *container, *expected_title;
    } cases[] = {
        {"/music/a.flac", nullptr, "12", "a.flac"},
        {"/music/a.flac", "Night & <Day>", "12", "Night & <Day>"},
        {"/tmp/dir with blank/x y.mp3", nullptr, "DLNA.ORG_AnyContainer", "x y.mp3"},
        // What XML cannot carry would make the whole item unreadable.
        {"/tmp/ctl\x01\x1b[1m\ttab.mp3", nullptr, "1", "ctl\xef\xbf\xbd\xef\xbf\xbd[1m\ttab.mp3"},
        {"/tmp/bad \xff\x9b.mp3", nullptr, "1", "bad \xef\xbf\xbd\xef\xbf\xbd.mp3"},
        {"/tmp/del\x7f c1\xc2\x9b.mp3", nullptr, "1", "del\x7f c1\xc2\x9b.mp3"},
        {"/tmp/x.mp3", "Title\x02 \xc3\xa9", "1", "Title\xef\xbf\xbd \xc3\xa9"},
    };
    for (const auto &c : cases) {
        // The MIME type and class are the same in each row, even for names ending in .mp3, which
        // shows that the document takes them from its arguments and not from the path.
        g_autofree char *didl = item_document(c.path, c.title, c.container, "audio/flac",
                                              "object.item.audioItem.musicTrack");
        g_assert_nonnull(didl);
        g_test_message("%s", didl);
        // Reading the document back covers the escaping as well: "Night & <Day>" only returns
        // unchanged if its special characters were escaped once and no more.
        ParsedItem item = parse_item(didl);
        g_assert_cmpint(item.count, ==, 1);
        g_assert_cmpstr(item.parent_id.c_str(), ==, c.container);
        // The item does not exist yet, so it has no id of its own; the server gives it one when it
        // creates it.
        g_assert_cmpstr(item.id.c_str(), ==, "");
        g_assert_false(item.restricted);
        g_assert_cmpstr(item.title.c_str(), ==, c.expected_title);
        g_assert_cmpstr(item.upnp_class.c_str(), ==, "object.item.audioItem.musicTrack");
        g_assert_cmpint(item.resources, ==, 1);
        // The parser reads an empty element back as no URI.
        g_assert_true(item.uri == "" || item.uri == "(null)");
        g_assert_cmpstr(item.mime.c_str(), ==, "audio/flac");
        g_assert_cmpstr(item.protocol.c_str(), ==, "*");
        // Nothing beyond what the server needs to create an empty item.
        for (const char *absent : {"dc:date", "size=", "duration=", "dc:creator"})
            g_assert_null(strstr(didl, absent));
    }
}

// --- choosing the import URI --------------------------------------------

#define DIDL_OPEN                                                                                  \
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "                           \
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "                                               \
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "                                      \
    "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">"
// These macros yield string literals that the compiler joins when they stand side by side, so
// their arguments must be literals too and no variable can be passed.
#define DIDL_CLOSE "</DIDL-Lite>"
// The title "t" is fixed, and test_children_page relies on it. body takes any number of RES,
// including none.
#define ITEM(id, body)                                                                             \
    "<item id=\"" id "\" parentID=\"1\" restricted=\"0\"><dc:title>t</dc:title>"                   \
    "<upnp:class>object.item.audioItem.musicTrack</upnp:class>" body "</item>"
// attrs goes inside the tag after protocolInfo. RES("") is thus a resource that exists but states
// neither size nor import URI.
#define RES(attrs) "<res protocolInfo=\"*:*:audio/mpeg:*\" " attrs "></res>"
// Without any createClass, so for the choice of a container this is one that does not limit what
// it takes.
#define CONTAINER(id, restricted, title)                                                           \
    "<container id=\"" id "\" parentID=\"0\" restricted=\"" restricted "\"><dc:title>" title       \
    "</dc:title><upnp:class>object.container</upnp:class></container>"

void test_import_uri_choice()
{
    struct Case {
        const char *name, *didl, *uri;
        bool parse_error;
    } cases[] = {
        {"first of two wins",
         DIDL_OPEN ITEM("a", RES("importUri=\"http://s/a\""))
             ITEM("b", RES("importUri=\"http://s/b\"")) DIDL_CLOSE,
         "http://s/a", false},
        {"item without resource is passed over",
         DIDL_OPEN ITEM("a", "") ITEM("b", RES("importUri=\"http://s/b\"")) DIDL_CLOSE,
         "http://s/b", false},
        {"first resource without importUri passes the item over",
         DIDL_OPEN ITEM("a", RES("") RES("importUri=\"http://s/a2\""))
             ITEM("b", RES("importUri=\"http://s/b\"")) DIDL_CLOSE,
         "http://s/b", false},
        {"only a second resource carries one",
         DIDL_OPEN ITEM("a", RES("") RES("importUri=\"http://s/a2\"")) DIDL_CLOSE, nullptr, false},
        {"containers do not count",
         DIDL_OPEN CONTAINER("c", "0", "C") ITEM("b", RES("importUri=\"http://s/b\"")) DIDL_CLOSE,
         "http://s/b", false},
        {"only a container", DIDL_OPEN CONTAINER("c", "0", "C") DIDL_CLOSE, nullptr, false},
        // GUPnP-AV reports an empty document as a parse failure.
        {"empty document", DIDL_OPEN DIDL_CLOSE, nullptr, true},
        {"not XML", "this is not DIDL", nullptr, true},
    };
    for (const auto &c : cases) {
        g_test_message("case: %s", c.name);
        // Declared inside the loop, since a GError has to be null when it is passed to a call that
        // may set it.
        g_autoptr(GError) error = nullptr;
        const NewItem found = new_item_from_didl(c.didl, &error);
        // An empty import_uri stands for none, and is turned into null here to compare with the
        // table.
        g_assert_cmpstr(found.import_uri.empty() ? nullptr : found.import_uri.c_str(), ==, c.uri);
        g_assert_true((error != nullptr) == c.parse_error);
    }
}

// --- choosing the container ---------------------------------------------

#define CLASSES_CONTAINER(id, classes)                                                             \
    "<container id=\"" id "\" parentID=\"0\" restricted=\"0\">"                                    \
    "<dc:title>" id "</dc:title><upnp:class>object.container</upnp:class>" classes "</container>"
// derived is the text of the includeDerived attribute. The cases below use both "1" and "true",
// which have to mean the same.
#define CREATE_CLASS(derived, upnp_class)                                                          \
    "<upnp:createClass includeDerived=\"" derived "\">" upnp_class "</upnp:createClass>"

// What the tests ask a place for; the containers' classes are matched against it.
constexpr char MUSIC_TRACK[] = "object.item.audioItem.musicTrack";

void test_container_choice()
{
    // The line for the case that no container fits and the choice is left to the server.
    constexpr const char *ANY =
        "Automatically choosing 'any container' (DLNA.ORG_AnyContainer) as destination.\n";
    // chosen is null only if no choice is made at all, which differs from falling back to any
    // container. lines holds a line for each container that was the choice for a time: with Alpha
    // and Beta both open to uploads, Alpha is announced first and then Beta, which stays.
    // "object.item.audio" is a prefix of the wanted class but ends inside "audioItem", so it does
    // not count as a base class.
    struct Case {
        const char *name, *didl, *chosen, *title, *lines;
        bool parse_error;
    } cases[] = {
        {"last unrestricted wins",
         DIDL_OPEN CONTAINER("A", "0", "Alpha") CONTAINER("B", "0", "Beta") DIDL_CLOSE, "B", "Beta",
         "Automatically choosing 'Alpha' (A) as destination.\n"
         "Automatically choosing 'Beta' (B) as destination.\n",
         false},
        {"restricted skipped",
         DIDL_OPEN CONTAINER("R", "1", "Ro") CONTAINER("W", "0", "Rw") DIDL_CLOSE, "W", "Rw",
         "Automatically choosing 'Rw' (W) as destination.\n", false},
        {"restricted last stays unchosen",
         DIDL_OPEN CONTAINER("W", "0", "Rw") CONTAINER("R", "1", "Ro") DIDL_CLOSE, "W", "Rw",
         "Automatically choosing 'Rw' (W) as destination.\n", false},
        // A derived class only where the server says so, and only below a
        // class at a dot.
        {"base class at a dot",
         DIDL_OPEN CLASSES_CONTAINER("A", CREATE_CLASS("1", "object.item.audio")) DIDL_CLOSE,
         ANY_CONTAINER_ID, "", ANY, false},
        {"base class spelled true",
         DIDL_OPEN CLASSES_CONTAINER("A", CREATE_CLASS("true", "object.item")) DIDL_CLOSE, "A", "A",
         "Automatically choosing 'A' (A) as destination.\n", false},
        {"only restricted", DIDL_OPEN CONTAINER("R", "1", "Ro") DIDL_CLOSE, ANY_CONTAINER_ID, "",
         ANY, false},
        {"only items", DIDL_OPEN ITEM("a", RES("importUri=\"http://s/a\"")) DIDL_CLOSE,
         ANY_CONTAINER_ID, "", ANY, false},
        {"no children", DIDL_OPEN DIDL_CLOSE, ANY_CONTAINER_ID, "", ANY, false},
        // What an unreadable answer held is unknown: no choice.
        {"not XML", "this is not DIDL", nullptr, nullptr, "", true},
    };
    for (const auto &c : cases) {
        g_test_message("case: %s", c.name);
        g_autoptr(GError) error = nullptr;
        // The braces matter: their elements are evaluated from left to right, so
        // children_from_didl has run and may have set error before it is compared with null. As
        // arguments of a function call the two could be evaluated in either order.
        const RootChildren root{children_from_didl(c.didl, &error), error == nullptr};
        const std::optional<Destination> chosen = automatic_choice(root, MUSIC_TRACK);
        g_assert_cmpstr(chosen ? chosen->id.c_str() : nullptr, ==, c.chosen);
        // The title goes with the choice, for the hint after a refusal.
        g_assert_cmpstr(chosen ? chosen->title.c_str() : nullptr, ==, c.title);
        // any_container() has to be true exactly when the id is the one for any container. Without
        // a choice there is nothing to ask.
        g_assert_true(!chosen ||
                      chosen->any_container() == (g_strcmp0(c.chosen, ANY_CONTAINER_ID) == 0));
        // Gets the same children and class as automatic_choice, so the lines tell how that choice
        // came about. For an unreadable answer they are empty.
        const std::string lines = choice_lines(root, MUSIC_TRACK);
        g_assert_cmpstr(lines.c_str(), ==, c.lines);
        // The empty document is no error here, unlike in test_import_uri_choice: a root without
        // children is a normal answer and leads to any container.
        g_assert_true((error != nullptr) == c.parse_error);
    }
}

// --- what a destination accepts -------------------------------------------

void test_accepted_kinds()
{
    // An empty list means no limit. The media kinds come first in the fixed order audio, image,
    // video, however the server lists them, then containers, then other classes under their own
    // names. Each is shown once: a music track and its base class together are just "audio".
    // Control characters in a class are escaped, as the text comes from the server.
    struct Case {
        std::vector<const char *> classes;
        const char *shown;
    } cases[] = {
        {{}, "anything"},
        {{"object.item.videoItem", "object.item.imageItem", "object.item.audioItem"},
         "audio, image, video"},
        {{"object.item.audioItem.musicTrack", "object.item.audioItem"}, "audio"},
        {{"object.item.imageItem.photo", "object.container.album.musicAlbum",
          "object.item.playlistItem", "object.container"},
         "image, containers, object.item.playlistItem"},
        // A prefix that is not a class of its own does not count.
        {{"object.item.audioItemX", "object.item", "object.item"},
         "object.item.audioItemX, object.item"},
        {{"object.item.\x1b[2J"}, "object.item.\\x1b[2J"},
    };
    for (const auto &c : cases) {
        std::vector<CreateClass> classes;
        for (const char *upnp_class : c.classes)
            classes.push_back(CreateClass{upnp_class, false});
        const std::string shown = accepted_kinds(classes);
        g_assert_cmpstr(shown.c_str(), ==, c.shown);
    }
}

// --- progress -----------------------------------------------------------

void test_percentage()
{
    // The largest value shows whether done * 100 is computed without wrapping. Shares are rounded
    // down: 2 of 3 is 66, and MAX / 2 of MAX is 49, because MAX is odd and its half, cut to a
    // whole number, is just under 50 percent.
    constexpr guint64 MAX = G_MAXUINT64;
    struct Case {
        guint64 done, whole;
        guint shown;
    } cases[] = {
        {0, 100, 0},
        {5, 100, 5},
        {2, 3, 66},
        {199, 200, 99},
        // 100 is for the end: the running line never shows it.
        {200, 200, 99},
        {450, 200, 99},
        // Products that overflow 64 bits.
        {MAX, MAX, 99},
        {MAX / 2, MAX, 49},
        {G_GUINT64_CONSTANT(1) << 62, G_GUINT64_CONSTANT(1) << 63, 50},
        {MAX - 1, MAX, 99},
        {MAX, 1, 99},
        // An empty file has no share to show.
        {0, 0, 0},
        {5, 0, 0},
    };
    for (const auto &c : cases) {
        g_test_message("%" G_GUINT64_FORMAT " of %" G_GUINT64_FORMAT, c.done, c.whole);
        g_assert_cmpuint(progress_percentage(c.done, c.whole), ==, c.shown);
    }
}

void test_shown_figures()
{
    // Used both as a count too big to multiply and as a total that a server could report.
    constexpr guint64 MAX = G_MAXUINT64;
    // length and total are what the server counts, sent and size what is known on this side.
    // Scaling to the size does not round the same way in both directions: 1 of 3 of 1000 bytes is
    // 333.3 and expects 334, while MAX - 1 of MAX scaled down to 4096 is just under 4096 and
    // expects 4095.
    struct Case {
        guint64 length, total, sent, size;
        ProgressFigures shown;
    } cases[] = {
        // The server's share once it counts, whatever has been sent, of the
        // file's size: a smaller total is scaled up to it.
        {30, 100, 0, 1000, {300, 1000}},
        {1, 3, 999, 1000, {334, 1000}},
        {1000, 1000, 0, 1000, {1000, 1000}},
        // Never beyond the file's size, nor the length beyond the total; a
        // larger total is scaled down to the size, the share kept.
        {150, 100, 10, 1000, {1000, 1000}},
        {500, 2000, 10, 1000, {250, 1000}},
        {MAX, MAX, 10, 4096, {4096, 4096}},
        {MAX - 1, MAX, 10, 4096, {4095, 4096}},
        {MAX, 1, 10, 4096, {4096, 4096}},
        {0, 0, 1500, 1000, {1000, 1000}},
        // No length, or no total: how much has been sent, of the file.
        {0, 100, 250, 1000, {250, 1000}},
        {7, 0, 250, 1000, {250, 1000}},
        {0, 0, 0, 1000, {0, 1000}},
        {0, 0, MAX, MAX, {MAX, MAX}},
        {0, 0, 0, 0, {0, 0}},
    };
    for (const auto &c : cases) {
        // With length or total at 0 the server's figures are not used, and sent takes their place,
        // cut to the size: 1500 sent of 1000 shows 1000.
        const ProgressFigures shown = shown_figures(c.length, c.total, c.sent, c.size);
        g_assert_cmpuint(shown.done, ==, c.shown.done);
        g_assert_cmpuint(shown.whole, ==, c.shown.whole);
    }
}

void test_time_left()
{
    // Two units at most: seconds alone below a minute, minutes and seconds below an hour, then
    // hours and minutes with the seconds dropped. 90059 is 25 hours and 59 seconds and shows 0
    // min. The largest value is 5124095576030431 hours and 15 seconds, so its minutes are 0 too.
    struct Case {
        guint64 seconds;
        const char *text;
    } cases[] = {
        {0, "0 s left"},
        {4, "4 s left"},
        {59, "59 s left"},
        {60, "1 min 0 s left"},
        {125, "2 min 5 s left"},
        {3599, "59 min 59 s left"},
        {3600, "1 h 0 min left"},
        {3780, "1 h 3 min left"},
        {90059, "25 h 0 min left"},
        {G_MAXUINT64, "5124095576030431 h 0 min left"},
    };
    for (const auto &c : cases) {
        const std::string text = time_left_text(c.seconds);
        g_assert_cmpstr(text.c_str(), ==, c.text);
    }
}

void test_progress_text()
{
    // Fits in an int before it is widened; the products with it below are 64-bit.
    constexpr guint64 MIB = 1 << 20;
    // GLib keeps a unit with its number.
#define NBSP "\xc2\xa0"
    // The time left is rounded up: 286 MiB less 120.3 are 165.7 MiB, which at 41.2 MiB/s take 4.02
    // seconds, shown as 5. At 1e30 bytes a second it is still 1 s, and the rate is shown as the
    // largest 64-bit size.
    struct Case {
        ProgressFigures figures;
        // No value means that the rate is not known yet, and then both the rate and the time are
        // left out. A rate below one byte a second is shown as 0 bytes/s without a time. No time
        // is given either once done has reached or passed the whole, where an unsigned difference
        // would wrap.
        std::optional<double> rate;
        const char *text;
    } cases[] = {
        // Before a rate is known: what is known.
        {{0, 4096}, std::nullopt, "0% 0 bytes of 4.0" NBSP "KiB"},
        {{126143283, 286 * MIB}, std::nullopt, "42% 120.3" NBSP "MiB of 286.0" NBSP "MiB"},
        {{126143283, 286 * MIB},
         41.2 * MIB,
         "42% 120.3" NBSP "MiB of 286.0" NBSP "MiB, 41.2" NBSP "MiB/s, 5 s left"},
        {{1, 3 * 3600 + 1}, 1.0, "0% 1 byte of 10.5" NBSP "KiB, 1 byte/s, 3 h 0 min left"},
        // Nothing moves: no time left to tell.
        {{2048, 4096}, 0.0, "50% 2.0" NBSP "KiB of 4.0" NBSP "KiB, 0 bytes/s"},
        {{2048, 4096}, 0.5, "50% 2.0" NBSP "KiB of 4.0" NBSP "KiB, 0 bytes/s"},
        // All there, or a server that counts past its own total.
        {{4096, 4096}, 100.0, "99% 4.0" NBSP "KiB of 4.0" NBSP "KiB, 100 bytes/s"},
        {{150, 100}, 10.0, "99% 150 bytes of 100 bytes, 10 bytes/s"},
        // Figures beyond reason stay figures.
        {{0, G_MAXUINT64},
         1.0,
         "0% 0 bytes of 16.0" NBSP "EiB, 1 byte/s, 5124095576030431 h 0 min left"},
        {{0, 4096}, 1e30, "0% 0 bytes of 4.0" NBSP "KiB, 16.0" NBSP "EiB/s, 1 s left"},
        {{0, 0}, std::nullopt, "0% 0 bytes of 0 bytes"},
    };
    for (const auto &c : cases) {
        const std::string text = progress_text(c.figures, c.rate);
        g_assert_cmpstr(text.c_str(), ==, c.text);
    }
#undef NBSP
}

void test_fit_to_columns()
{
    // columns counts places on the screen, not bytes. Three wide characters in 5 columns leave two
    // of them, as the third would need a sixth column. The literals with the musical note are
    // split before "b" because that letter would otherwise be read as part of the hexadecimal
    // escape.
    struct Case {
        const char *text;
        guint columns;
        // If false, each character counts as one column, whatever its width: the accent in the
        // last row then takes a column of its own and is cut off, although it stays on a UTF-8
        // console.
        bool utf8_console;
        const char *shown;
    } cases[] = {
        {"abcdef", 3, true, "abc"},
        {"abc", 3, true, "abc"},
        {"abc", 80, true, "abc"},
        {"abc", 0, true, ""},
        // Two bytes, one column each.
        {"\xc3\xa4\xc3\xb6\xc3\xbc", 2, true, "\xc3\xa4\xc3\xb6"},
        // Wide: two columns each; one left over stays empty.
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 5, true, "\xe6\x97\xa5\xe6\x9c\xac"},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 3, true, "\xe6\x97\xa5"},
        {"\xe6\x97\xa5x", 1, true, ""},
        {"a\xf0\x9f\x8e\xb5"
         "b",
         2, true, "a"},
        {"a\xf0\x9f\x8e\xb5"
         "b",
         3, true, "a\xf0\x9f\x8e\xb5"},
        // A combining accent takes no column and stays with its letter.
        {"e\xcc\x81x", 1, true, "e\xcc\x81"},
        // Converted for a console that is not UTF-8: one column a character.
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 2, false, "\xe6\x97\xa5\xe6\x9c\xac"},
        {"e\xcc\x81x", 1, false, "e"},
    };
    for (const auto &c : cases) {
        const std::string shown = fit_to_columns(c.text, c.columns, c.utf8_console);
        g_assert_cmpstr(shown.c_str(), ==, c.shown);
    }
}

void test_rate_meter()
{
    // Turns the seconds in the table into the microseconds that the meter takes.
    constexpr gint64 S = G_USEC_PER_SEC;
    // (time in seconds, done, rate expected then or -1 for unknown); the
    // whole is 1000000 unless a case says otherwise.
    struct Sample {
        // Rising within a case, as a meter is given its samples in the order of time.
        double at;
        guint64 done;
        // The rate after this sample has been added, so it may rest on this sample and those
        // before it in the same case.
        double rate;
        guint64 whole = 1000000;
    };
    // The rate is the growth since the oldest sample that counts, divided by the time since then,
    // and samples count for five seconds. At 6 s that is from 100 at 1 s to 1500, so 1400 / 5 =
    // 280; at 10 s it is from 500 to 5500, so 1000. After a restart the first sample alone gives
    // no rate: 500 at 2 s is unknown, and 1500 a second later gives 1000.
    const std::vector<std::vector<Sample>> cases = {
        // One sample, or two too close together, tell nothing.
        {{0, 0, -1}, {0.25, 100, -1}, {1, 1000, 1000}},
        // Only the last few seconds count.
        {{0, 0, -1},
         {1, 100, 100},
         {2, 200, 100},
         {3, 300, 100},
         {4, 400, 100},
         {5, 500, 100},
         {6, 1500, 280},
         {7, 2500, 460},
         {8, 3500, 640},
         {9, 4500, 820},
         {10, 5500, 1000}},
        // Going back (a server that starts to count) starts again.
        {{0, 0, -1}, {1, 1000, 1000}, {2, 500, -1}, {3, 1500, 1000}},
        // So does a new whole.
        {{0, 0, -1}, {1, 1000, 1000}, {2, 3000, -1, 2000000}, {3, 3500, 500, 2000000}},
        // Standing still.
        {{0, 100, -1}, {1, 100, 0}, {2, 100, 0}},
    };
    for (const auto &samples : cases) {
        // A meter for each case, because its samples carry over from one add() to the next.
        RateMeter meter;
        for (const Sample &sample : samples) {
            meter.add(static_cast<gint64>(sample.at * S),
                      ProgressFigures{sample.done, sample.whole});
            const std::optional<double> rate = meter.bytes_per_second();
            g_test_message("at %.2f s", sample.at);
            // The -1 of the table stands for no value. Standing still is a different matter: it is
            // a known rate of 0.
            if (sample.rate < 0) {
                g_assert_false(rate.has_value());
            } else {
                g_assert_true(rate.has_value());
                // The rate is a quotient of floating-point numbers, so it is compared within a
                // margin and not for equality.
                g_assert_cmpfloat_with_epsilon(*rate, sample.rate, 1e-6);
            }
        }
    }
}

void test_progress_value()
{
    // What is not a plain decimal number becomes 0, which shown_figures takes as not stated.
    // Blanks around the number are accepted, a sign is not, even in "-0". A number too large for
    // 64 bits also gives 0 instead of the largest value: 18446744073709551616 is one more than
    // fits.
    struct Case {
        const char *text;
        guint64 value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {" 42 ", 42},
        {"18446744073709551615", G_MAXUINT64},
        {"18446744073709551616", 0},
        {"-1", 0},
        {"-0", 0},
        {"+5", 0},
        {"12abc", 0},
        {"", 0},
        {"lots", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases)
        g_assert_cmpuint(progress_value(c.text), ==, c.value);
}

void test_in_progress()
{
    // The case of the letters does not matter, but the rest has to match in full: the blank after
    // IN_PROGRESS in the second list is enough to refuse it.
    for (const char *status : {"IN_PROGRESS", "in_progress", "In_Progress"})
        g_assert_true(transfer_in_progress(status));
    // The cast gives the null pointer the same type as the decayed strings, without which the type
    // of the list could not be deduced.
    for (const char *status :
         {"IN_PROGRESS ", "INPROGRESS", "COMPLETED", "", static_cast<const char *>(nullptr)})
        g_assert_false(transfer_in_progress(status));
}

void test_transfer_outcome()
{
    // Only COMPLETED, in any case of letters, is a success; with a blank after it, it is a
    // failure. An empty status and a missing one read differently, as "()" and "(no status)".
    struct Case {
        const char *status, *text;
    } cases[] = {
        {"COMPLETED", "Done."},
        {"completed", "Done."},
        {"Completed", "Done."},
        {"ERROR", "Failed (ERROR)."},
        {"STOPPED", "Failed (STOPPED)."},
        {"COMPLETED ", "Failed (COMPLETED )."},
        {"", "Failed ()."},
        {nullptr, "Failed (no status)."},
        // The server's text cannot end the line or steer the terminal.
        {"ERROR\nUploading x: Done.", "Failed (ERROR\\nUploading x: Done.)."},
        {"\x1b[31mred", "Failed (\\x1b[31mred)."},
    };
    for (const auto &c : cases) {
        std::string text = transfer_outcome(c.status);
        g_assert_cmpstr(text.c_str(), ==, c.text);
    }
}

void test_hosted_path()
{
    // The same form as random_token() gives: 32 lowercase hexadecimal digits, which need no
    // escaping in a path.
    const std::string token = "0123456789abcdef0123456789abcdef";
    // The name is encoded byte by byte, so one that is no UTF-8 works as well. Its own percent
    // signs are encoded too: "%2e%2e%2f" becomes "%252e%252e%252f", which decodes once to the name
    // itself and not to "../".
    struct Case {
        const char *name, *path;
    } cases[] = {
        {"a.mp3", "/0123456789abcdef0123456789abcdef/a.mp3"},
        {"a b#c%d?e.mp3", "/0123456789abcdef0123456789abcdef/a%20b%23c%25d%3Fe.mp3"},
        {"semi;colon&amp+plus=.jpg",
         "/0123456789abcdef0123456789abcdef/semi%3Bcolon%26amp%2Bplus%3D.jpg"},
        {"caf\xc3\xa9.flac", "/0123456789abcdef0123456789abcdef/caf%C3%A9.flac"},
        {"bad\xff\x01utf8.mp3", "/0123456789abcdef0123456789abcdef/bad%FF%01utf8.mp3"},
        {"%2e%2e%2f..mp3", "/0123456789abcdef0123456789abcdef/%252e%252e%252f..mp3"},
    };
    for (const auto &c : cases) {
        const std::string path = hosted_path_for(token, c.name);
        g_assert_cmpstr(path.c_str(), ==, c.path);
        // It reads back as the token and the very bytes of the name.
        g_autoptr(GBytes) decoded = g_uri_unescape_bytes(path.c_str(), -1, nullptr, nullptr);
        gsize size = 0;
        const auto *data = static_cast<const char *>(g_bytes_get_data(decoded, &size));
        const std::string read_back(data, size);
        const std::string expected = "/" + token + "/" + c.name;
        g_assert_cmpstr(read_back.c_str(), ==, expected.c_str());
    }
}

void test_random_token()
{
    // A set drops duplicates, so its size at the end equals the number of rounds only if no token
    // came twice.
    std::set<std::string> seen;
    for (int i = 0; i < 1000; i++) {
        const std::string token = random_token();
        g_assert_cmpuint(token.size(), ==, 32);
        // npos means that no character outside the lowercase hexadecimal digits was found.
        g_assert_cmpuint(token.find_first_not_of("0123456789abcdef"), ==, std::string::npos);
        seen.insert(token);
    }
    g_assert_cmpuint(seen.size(), ==, 1000);
}

// --- sequencing ---------------------------------------------------------

int refused_count;

// Stands in for the output of g_printerr and drops the other lines. It runs on the thread that
// prints, and the count needs no lock because the main thread sets it before that thread starts
// and reads it after the join.
void count_refusals_print_cb(const char *message)
{
    if (g_str_has_prefix(message, "upnp-upload: Failed to guess UPnP class for file '"))
        refused_count++;
}

// Chosen against the stack size below: 512 KiB for 200000 files is less than 3 bytes a file, so
// even the smallest call frame kept per file would overflow it.
constexpr int REFUSED_FILES = 200000;

// The body of the small-stack thread. data is the path, which the test owns and keeps until it has
// joined the thread.
void *run_refused_files(void *data)
{
    // Declared before the Run that is built from it, and so destroyed after it.
    auto options = std::make_unique<Options>();
    for (int i = 0; i < REFUSED_FILES; i++)
        options->files.emplace_back(static_cast<const char *>(data));
    Run run(*options);
    // A refused file shows in the exit status even though nothing was sent. Both sides are cast
    // because a scoped enum does not convert to int by itself.
    g_assert_cmpint(static_cast<int>(run.refuse_queued_files()), ==,
                    static_cast<int>(ExitStatus::NOT_UPLOADED));
    return nullptr;
}

// Every file refused before anything is sent: the hand-offs must not nest
// per file, so a small stack carries any number of them.
void test_refused_files_keep_the_stack_flat()
{
    // An existing file that is not media: refused before CreateObject.
    g_autofree char *path = nullptr;
    // The ending .txt comes after the X's, which GLib replaces, so the name has a type without a
    // UPnP class. On failure the descriptor is -1, which the next line catches.
    int fd = g_file_open_tmp("refused-XXXXXX.txt", &path, nullptr);
    g_assert_cmpint(fd, >=, 0);
    close(fd);

    // The handler serves the whole process, so the old one is put back after the join: earlier,
    // lines of the thread could escape the count, and left in place it would swallow the output of
    // later tests.
    GPrintFunc old = g_set_printerr_handler(count_refusals_print_cb);
    refused_count = 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    // The attributes carry the small stack and are read when the thread is created, so the size
    // has to be set before this.
    g_assert_cmpint(pthread_create(&thread, &attr, run_refused_files, path), ==, 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    g_set_printerr_handler(old);
    g_unlink(path);
    // Exactly one line per file: fewer would mean that the run stopped early, more that a file was
    // handled twice.
    g_assert_cmpint(refused_count, ==, REFUSED_FILES);
}

// --- folder walk --------------------------------------------------------

std::vector<std::string> printed;

// Adds one entry for each call of g_printerr, with its line end, which is why the expected lines
// below end in a newline.
void collect_print_cb(const char *message)
{
    printed.emplace_back(message);
}

// A tree in a fresh temporary folder, removed at the end.
class TreeDir {
public:
    // GLib replaces the X's to make a name that is not taken yet, and returns null if the folder
    // cannot be made. The path is copied, since the returned string is freed at the end of the
    // constructor.
    TreeDir()
    {
        g_autofree char *made = g_dir_make_tmp("walk-XXXXXX", nullptr);
        g_assert_nonnull(made);
        root_ = made;
    }
    // Removes links as links without following them, so the link from "top/self" to its own folder
    // does no harm here.
    ~TreeDir() { std::filesystem::remove_all(root_); }
    // Not copyable, because the copy's destructor would remove the folder while the original still
    // uses it.
    TreeDir(const TreeDir &) = delete;
    TreeDir &operator=(const TreeDir &) = delete;

    std::string path(const std::string &relative) const { return root_ + "/" + relative; }
    // Makes the missing parents too: "top/bad\x1b" also creates "top", which the files and links
    // added later need.
    void folder(const std::string &relative) const
    {
        std::filesystem::create_directories(path(relative));
    }
    // The stream is a temporary, so the byte is written and the file closed by the end of the
    // statement. The folder has to exist already; otherwise no file is made, and no error is
    // raised.
    void file(const std::string &relative) const { std::ofstream(path(relative)) << "x"; }
    // The target is stored as written and need not exist. A relative one is resolved from the
    // folder of the link, so "." means that folder itself.
    void link(const std::string &relative, const char *target) const
    {
        std::filesystem::create_symlink(target, path(relative));
    }

private:
    std::string root_;
};

// Clears what an earlier walk printed and collects only the lines of this one; the handler is in
// place just during the walk, so failures of the checks are still shown as usual.
FolderWalk walk_printing(const std::string &path)
{
    printed.clear();
    GPrintFunc old = g_set_printerr_handler(collect_print_cb);
    FolderWalk walk = walk_folder(path);
    g_set_printerr_handler(old);
    return walk;
}

void assert_lines(const std::vector<std::string> &got, const std::vector<std::string> &expected)
{
    // Comes first so that the loop, which runs over got, cannot read past the end of expected.
    g_assert_cmpuint(got.size(), ==, expected.size());
    for (std::size_t i = 0; i < got.size(); i++)
        g_assert_cmpstr(got[i].c_str(), ==, expected[i].c_str());
}

// What the walk takes and says where the tests against a server cannot
// easily reach: names that are no UTF-8, control characters in a folder's
// name, links that lead nowhere, a folder that is not there.
void test_folder_walk()
{
    TreeDir tree;
    tree.folder("top/bad\x1b");
    tree.file("top/bad\x1b/notes.txt");
    tree.file("top/\xff.mp3");
    tree.file("top/song.mp3");
    // Of the two links without a target, the first has a media name and is listed as a file, while
    // the second has none and is counted as skipped.
    tree.link("top/gone.mp3", "nowhere.mp3");
    tree.link("top/gone.txt", "nowhere.txt");
    // Points to the folder that contains it. Following it would go round in circles, so the walk
    // must leave it out; it is neither in the files nor in the printed counts.
    tree.link("top/self", ".");

    // The files come in the order of their bytes, with 0xff last, and keep their raw names. The
    // printed lines do not: the escape character in the folder's name appears there as the four
    // characters \x1b. gone.txt is the one skipped in "top", notes.txt the one in the folder
    // below.
    FolderWalk walk = walk_printing(tree.path("top"));
    // A link that leads nowhere is a file like any other: its start says why
    // it cannot be uploaded, as for one named.
    assert_lines(walk.files,
                 {tree.path("top/gone.mp3"), tree.path("top/song.mp3"), tree.path("top/\xff.mp3")});
    g_assert_cmpuint(walk.unreadable_folders, ==, 0);
    assert_lines(
        printed,
        {"upnp-upload: skipped 1 files that are not media in " + tree.path("top") + "\n",
         "upnp-upload: skipped 1 files that are not media in " + tree.path("top/bad\\x1b") + "\n"});

    // A folder that cannot be read gives an empty list and a count of 1 instead of an error to the
    // caller, so callers have to look at the count to tell it from an empty folder.
    walk = walk_printing(tree.path("missing"));
    g_assert_true(walk.files.empty());
    g_assert_cmpuint(walk.unreadable_folders, ==, 1);
    assert_lines(printed, {"upnp-upload: Failed to read folder '" + tree.path("missing") +
                           "': No such file or directory\n"});
}

// --- the children of a container, and a new container -------------------

// What the index goes by: the title of every item and every size its
// resources state; containers with their ids. A size that is no number is
// no size.
void test_children_page()
{
    g_autoptr(GError) error = nullptr;
    // Sizes stay with their item, in order and with duplicates. Item 2 has a resource without a
    // size and gets an empty list. In item 3 the "x" is dropped and the size after it still
    // counts; 12884901888 is three times 2^32, so it would not survive in 32 bits.
    ChildrenPage page = children_page_from_didl(
        DIDL_OPEN ITEM("1", RES("size=\"4096\"") RES("size=\"4096\"")) ITEM("2", RES(""))
            ITEM("3", RES("size=\"x\"") RES("size=\"12884901888\"")) CONTAINER("c1", "0", "Album")
                CONTAINER("c2", "1", "Locked") DIDL_CLOSE,
        &error);
    g_assert_no_error(error);
    g_assert_cmpuint(page.items.size(), ==, 3);
    const std::vector<std::vector<guint64>> sizes{{4096, 4096}, {}, {12884901888ULL}};
    for (std::size_t i = 0; i < sizes.size(); i++) {
        g_assert_cmpstr(page.items[i].title.c_str(), ==, "t");
        g_assert_true(page.items[i].sizes == sizes[i]);
    }
    // The restricted container is listed as well: this page is for finding what is there, not for
    // choosing where to upload.
    g_assert_cmpuint(page.containers.size(), ==, 2);
    g_assert_cmpstr(page.containers[0].title.c_str(), ==, "Album");
    g_assert_cmpstr(page.containers[1].id.c_str(), ==, "c2");

    // An empty page is the end of the children, not a failure.
    page = children_page_from_didl(DIDL_OPEN DIDL_CLOSE, &error);
    g_assert_no_error(error);
    g_assert_true(page.items.empty() && page.containers.empty());
    page = children_page_from_didl("no DIDL-Lite", &error);
    g_assert_nonnull(error);
}

void test_container_document()
{
    // The title holds a character that XML cannot carry and three that need care in markup. The
    // first becomes U+FFFD and the others come back unchanged, as in test_item_document. The
    // parent's id contains a blank, which has to stay as it is.
    g_autofree char *didl =
        container_document("CD\x01 1 & <2>", "parent 7", "object.container.storageFolder");
    g_assert_nonnull(didl);
    g_autoptr(GError) error = nullptr;
    // Read back with the same function that reads a server's answer, so both directions have to
    // agree.
    const std::vector<ContainerEntry> parsed = containers_from_didl(didl, &error);
    g_assert_no_error(error);
    g_assert_cmpuint(parsed.size(), ==, 1);
    // Empty for the same reason as in a new item: the server names the container when it creates
    // it.
    g_assert_cmpstr(parsed[0].id.c_str(), ==, "");
    g_assert_false(parsed[0].restricted);
    g_assert_cmpstr(parsed[0].title.c_str(), ==, "CD\xef\xbf\xbd 1 & <2>");
    // The parent and the class are looked up in the text itself, so a change in how the document
    // is written, such as other quotes, would fail here even if it means the same.
    g_assert_nonnull(strstr(didl, "parentID=\"parent 7\""));
    g_assert_nonnull(strstr(didl, "<upnp:class>object.container.storageFolder</upnp:class>"));
}

}  // namespace

int main(int argc, char **argv)
{
    // Has to come first: it sets which log levels are fatal, and the call further down replaces
    // that setting.
    g_test_init(&argc, &argv, nullptr);
    // Error lines as the tool writes them: its name, through g_printerr.
    g_set_prgname("upnp-upload");
    route_error_lines();
    // Sizes as GLib writes them in English ("4.0 KiB"), whatever the
    // environment's language.
    setlocale(LC_ALL, "C");
    // Refusals are no programming errors: any critical fails the test.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));

    // The paths form a tree, so GLib's -p option can run a whole branch, such as /upload/progress,
    // or a single test.
    g_test_add_func("/upload/class/from-file-name", test_class_from_file_name);
    g_test_add_func("/upload/class/from-mime-type", test_class_from_mime_type);
    g_test_add_func("/upload/item/document", test_item_document);
    g_test_add_func("/upload/item/import-uri-choice", test_import_uri_choice);
    g_test_add_func("/upload/container/choice", test_container_choice);
    g_test_add_func("/upload/list/accepted-kinds", test_accepted_kinds);
    g_test_add_func("/upload/progress/percentage", test_percentage);
    g_test_add_func("/upload/progress/shown", test_shown_figures);
    g_test_add_func("/upload/progress/time-left", test_time_left);
    g_test_add_func("/upload/progress/text", test_progress_text);
    g_test_add_func("/upload/progress/fit-to-columns", test_fit_to_columns);
    g_test_add_func("/upload/progress/rate", test_rate_meter);
    g_test_add_func("/upload/progress/value", test_progress_value);
    g_test_add_func("/upload/progress/in-progress", test_in_progress);
    g_test_add_func("/upload/progress/outcome", test_transfer_outcome);
    g_test_add_func("/upload/hosting/path", test_hosted_path);
    g_test_add_func("/upload/hosting/random-token", test_random_token);
    g_test_add_func("/upload/sequence/refused-files-flat-stack",
                    test_refused_files_keep_the_stack_flat);
    g_test_add_func("/upload/folder-walk", test_folder_walk);
    g_test_add_func("/upload/tree/children-page", test_children_page);
    g_test_add_func("/upload/tree/container-document", test_container_document);
    return g_test_run();
}
