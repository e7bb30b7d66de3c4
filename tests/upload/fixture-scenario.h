// SPDX-License-Identifier: GPL-2.0-or-later
// The answers a test wants from the fixture, read from a GKeyFile.
//
// A group is named after an action ("Browse", "CreateObject",
// "ImportResource", "GetTransferProgress"); a group "Action.N" overrides it
// for the N-th call of that action (for GetTransferProgress: for the N-th
// transfer). Keys that any action group takes:
//   delay-ms=MS            answer only after MS milliseconds
//   fault-code=CODE        answer with a SOAP fault instead ...
//   fault-description=TEXT ... with this description
//   no-answer=true         never answer
//   byebye-at=N            (plain group only) leave the network on call N
//   answer-padding=BYTES   the answer padded with this much white space,
//                          written past GUPnP (streamed) ...
//   answer-chunked=true    ... in chunks, without a Content-Length
//   answer-byte-ms=MS      the answer written one byte every MS ms
// Browse, CreateObject: result=DIDL or result-file=PATH; no-result=true.
//   CreateObject also: object-id=ID.
// Browse also: a group "Browse:ID" answers every Browse of the object ID,
//   ahead of the other groups. Without a result, tree-depth=D and
//   tree-width=W answer with a generated tree of unrestricted containers
//   ("0.1", "0.1.2", ... titled "Folder 1", "Folder 1.2", ...), W children
//   each, D levels below the root; tree-child-count=false leaves their
//   childCount out. page-size=N returns at most N children per answer.
//   Without a result, item-count=N answers with N generated music tracks
//   titled item-title (default "track-@K@.mp3", @K@ the track's number
//   from 1) whose resource states item-size (default 4096), paged as the
//   tree; total-matches=N claims N in TotalMatches, and repeat-page=true
//   answers every StartingIndex with the first page. A group
//   "BrowseMetadata:ID" answers a BrowseMetadata of ID ahead of "Browse:ID".
// ImportResource: transfer-id=TEXT; no-transfer-id=true; fetch=false;
//   fetch-chunk=BYTES; fetch-interval-ms=MS (pace the fetch);
//   fetch-at-end=true fetches the file only when a scripted status other
//   than IN_PROGRESS is to be given, and gives it once the fetch is over;
//   without scripted statuses, before the first answer, which then tells
//   how the fetch went.
// GetTransferProgress: status=S1;S2;...  length=...  total=...  one entry
//   per answer of a transfer, the last repeated; "(none)" leaves the value
//   out. Without status the answers follow the real fetch (while it runs
//   with a length of 0 for length-zero=true, a total of 0 for
//   total-zero=true). fault-from=K
//   sends the fault from the K-th answer on; fault-answers=K;L;... only
//   with those answers.
// Texts may hold @N@ (call number), @HOST@, @PORT@ (the fixture's HTTP
// server) and, in CreateObject, @CONTAINER@ (the ContainerID received).
#pragma once

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class Scenario {
public:
    Scenario();
    // Without a path every answer takes its default.
    bool load(const char *path, GError **error);

    std::string group_for(const char *action, guint ordinal) const;
    bool has_group(const std::string &group) const;

    std::optional<std::string> text(const std::string &group, const char *key) const;
    gint64 number(const std::string &group, const char *key, gint64 fallback) const;
    bool flag(const std::string &group, const char *key, bool fallback) const;
    std::vector<std::string> list(const std::string &group, const char *key) const;

private:
    struct KeyFileFree {
        void operator()(GKeyFile *file) const { g_key_file_free(file); }
    };
    std::unique_ptr<GKeyFile, KeyFileFree> file_;
};

// Replaces every occurrence of a placeholder such as "@N@".
std::string substitute(std::string text, const char *placeholder, const std::string &value);
