// SPDX-License-Identifier: GPL-2.0-or-later
// A minimal HTTP/1.0 GET over GIO sockets, the way a MediaServer fetches the
// SourceURI of ImportResource. The body is written to a file so a test can
// compare it with what was uploaded.
#pragma once

#include <gio/gio.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

struct FetchPace {
    gsize chunk_size = 65536;
    // Pause between chunks, so "bytes fetched so far" can be observed.
    guint interval_ms = 0;
    // HTTP/1.1 as Rygel fetches: the body ends by its length, and the
    // connection is kept open as long as the fetch exists.
    bool keep_alive = false;
};

class HttpFetch {
public:
    using Finished = std::function<void(const HttpFetch &)>;

    HttpFetch(std::string uri, std::string destination, FetchPace pace, Finished finished);
    ~HttpFetch();
    HttpFetch(const HttpFetch &) = delete;
    HttpFetch &operator=(const HttpFetch &) = delete;

    // A link-local host (written without zone, as peers write it) is
    // reached on this interface; the Host header stays as the URI has it.
    void set_zone(std::string interface) { zone_ = std::move(interface); }
    void start();

    const std::string &uri() const { return uri_; }
    const std::string &destination() const { return destination_; }
    guint64 received() const { return received_; }
    // -1 while unknown (no header yet, or none sent).
    gint64 content_length() const { return content_length_; }
    int http_status() const { return http_status_; }
    bool done() const { return done_; }
    bool succeeded() const { return succeeded_; }
    const std::string &error() const { return error_; }

private:
    static void connected_cb(GObject *source, GAsyncResult *result, gpointer data);
    static void request_written_cb(GObject *source, GAsyncResult *result, gpointer data);
    static void chunk_read_cb(GObject *source, GAsyncResult *result, gpointer data);
    static gboolean resume_cb(gpointer data);

    void read_next();
    void take(const guint8 *data, gsize size);
    bool parse_head(const std::string &head);
    void write_body(const guint8 *data, gsize size);
    void complete();
    void fail(const std::string &why);

    struct FileCloser {
        void operator()(FILE *file) const { fclose(file); }
    };

    std::string uri_;
    std::string destination_;
    FetchPace pace_;
    Finished finished_;
    std::string zone_;
    std::string request_;
    std::string head_;
    bool head_done_ = false;
    guint64 received_ = 0;
    gint64 content_length_ = -1;
    int http_status_ = 0;
    bool done_ = false;
    bool succeeded_ = false;
    std::string error_;
    guint resume_id_ = 0;
    GCancellable *cancellable_;
    GSocketConnection *connection_ = nullptr;
    std::unique_ptr<FILE, FileCloser> body_;
};
