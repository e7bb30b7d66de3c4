// SPDX-License-Identifier: GPL-2.0-or-later
// Serving one local file from the context's HTTP server, and nothing else.
//
// The file is opened once; its descriptor is checked and mapped, and only
// the mapped bytes are served, so replacing the path on disk afterwards
// changes nothing. It is reachable under "/<random token>/<name>" only while
// the HostedFile exists.
#pragma once

#include <libgupnp/gupnp.h>

#include <functional>
#include <memory>
#include <map>
#include <string>

enum class OpenFailure {
    NONE,
    // Could not be opened or mapped: errno-style text in the error.
    UNREADABLE,
    // Opened, but the descriptor is not a regular file.
    NOT_REGULAR,
};

class HostedFile {
public:
    using Callback = std::function<void()>;

    // Opens and maps path. On failure returns nullptr, sets *failure and
    // *error (an error message fit for the user).
    static std::unique_ptr<HostedFile> open(const char *path, OpenFailure *failure, GError **error);

    // Withdraws the file from the server (if hosted) and closes it.
    ~HostedFile();
    HostedFile(const HostedFile &) = delete;
    HostedFile &operator=(const HostedFile &) = delete;

    // Adds the request handler to the context's server. The URI is valid
    // from then on. The connections of the host of fetcher_uri (the item's
    // import URI: the MediaServer) are kept first.
    void host(GUPnPContext *context, const char *fetcher_uri);

    // "http://HOST:PORT/<token>/<percent-encoded name>" (an IPv6 HOST in
    // brackets, without zone), empty until hosted.
    const std::string &uri() const { return uri_; }
    // The path part of uri(): the token and the percent-encoded name.
    const std::string &path() const { return path_; }
    guint64 size() const { return size_; }
    // The path it was opened under.
    const std::string &local_path() const { return local_path_; }

    // How far into the file the responses have got: the furthest offset up
    // to which body bytes have been written (range starts included), at most
    // size(). HEAD requests and error answers do not count.
    guint64 bytes_sent() const { return furthest_sent_; }
    // Called once, the first time a response body has been written to the
    // file's last byte (for an empty file: the first complete GET). Called
    // from the main loop, never from inside host() or the destructor.
    void on_whole_file_sent(Callback callback) { whole_file_sent_ = std::move(callback); }
    bool whole_file_sent() const { return whole_sent_; }

private:
    HostedFile(int fd, GMappedFile *mapping, guint64 size, std::string name);

    static void request_cb(SoupServer *server, SoupServerMessage *msg, const char *path,
                           GHashTable *query, gpointer data);
    static void wrote_body_data_cb(SoupServerMessage *msg, guint chunk_size, gpointer data);
    static void wrote_body_cb(SoupServerMessage *msg, gpointer data);
    static void finished_cb(SoupServerMessage *msg, gpointer data);

    void answer(SoupServerMessage *msg, const char *path);
    void serve(SoupServerMessage *msg, bool head);
    void track(SoupServerMessage *msg, guint64 start, guint64 end);
    void forget(SoupServerMessage *msg);

    // A GET response being written: the part of the file its body holds,
    // and how much of that has gone out.
    struct Response {
        guint64 start;
        guint64 end;
        guint64 written;
    };

    int fd_;
    GMappedFile *mapping_;
    GBytes *bytes_;
    guint64 size_;
    std::string name_;
    std::string local_path_;
    std::string mime_type_;
    std::string token_;
    std::string path_;
    std::string uri_;
    GUPnPContext *context_ = nullptr;
    std::string handler_path_;
    // The request path as libsoup hands it over: decoded.
    std::string wanted_path_;
    guint64 furthest_sent_ = 0;
    bool whole_sent_ = false;
    Callback whole_file_sent_;
    // GET responses still being written; their signal handlers point here.
    std::map<SoupServerMessage *, Response> in_flight_;
};

// 32 hex digits from the system's random source (128 bits).
std::string random_token();

// "/TOKEN/NAME" with the name percent-encoded byte by byte: only RFC 3986
// unreserved characters stay as they are.
std::string hosted_path_for(const std::string &token, const char *name);
