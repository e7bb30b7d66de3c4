// SPDX-License-Identifier: GPL-2.0-or-later
#include "fixture-http-fetch.h"

#include <cerrno>
#include <cstring>

namespace {

// The limit is checked only while the blank line that ends the head is still missing, so a head
// completed by the chunk that crosses it is accepted.
constexpr gsize MAX_HEAD_SIZE = 65536;

// False for a null error too, so a callback can ask this before it knows whether its operation
// failed.
bool cancelled(const GError *error)
{
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != 0;
}

// Splits "http://authority/path?query#fragment" into the authority and the
// request target, which is sent exactly as it stands (percent-encoding and
// all); the fragment stays with the client, as in any HTTP client.
bool split_http_uri(const std::string &uri, std::string &authority, std::string &target)
{
    constexpr char SCHEME[] = "http://";
    if (g_ascii_strncasecmp(uri.c_str(), SCHEME, strlen(SCHEME)) != 0)
        return false;
    // Without a '#', npos minus 7 is still longer than any string, so substr runs to the end.
    const std::string rest = uri.substr(strlen(SCHEME), uri.find('#') - strlen(SCHEME));
    const std::size_t slash = rest.find_first_of("/?");
    authority = rest.substr(0, slash);
    target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (target[0] == '?')
        target.insert(0, "/");
    return !authority.empty();
}

// "[fe80::1]:80" to "[fe80::1%zone]:80"; any other authority as it is.
std::string with_zone(const std::string &authority, const std::string &zone)
{
    // The bracket marks a literal IPv6 host and is also where the zone goes in; a host that
    // already has a zone keeps it.
    const std::size_t close = authority.find(']');
    if (zone.empty() || close == std::string::npos || authority.find('%') != std::string::npos ||
        g_ascii_strncasecmp(authority.c_str(), "[fe80:", 6) != 0)
        return authority;
    return authority.substr(0, close) + "%" + zone + authority.substr(close);
}

}  // namespace

// Only stores its arguments; nothing touches the network until start(), so a zone has to be set
// between the two.
HttpFetch::HttpFetch(std::string uri, std::string destination, FetchPace pace, Finished finished)
    : uri_(std::move(uri)), destination_(std::move(destination)), pace_(pace),
      finished_(std::move(finished)), cancellable_(g_cancellable_new())
{
}

HttpFetch::~HttpFetch()
{
    // Pending completions see the cancellation and leave this object alone.
    g_cancellable_cancel(cancellable_);
    // The pause timer knows nothing of the cancellable, so it has to be removed separately or it
    // would fire on a destroyed object.
    if (resume_id_ != 0)
        g_source_remove(resume_id_);
    g_clear_object(&connection_);
    g_object_unref(cancellable_);
}

// Starts a chain in which each callback launches the next step: connect, send, then read until
// complete() or fail(). A URI that cannot be split fails at once, so finished_ may run before
// start() returns.
void HttpFetch::start()
{
    std::string authority, target;
    if (!split_http_uri(uri_, authority, target)) {
        fail("not an http URI");
        return;
    }
    // Kept in a member because the asynchronous write reads these bytes after start() has
    // returned.
    request_ = pace_.keep_alive ? "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"
                                : "GET " + target + " HTTP/1.0\r\nHost: " + authority +
                                      "\r\nConnection: close\r\n\r\n";
    g_autoptr(GSocketClient) client = g_socket_client_new();
    // Straight to the address named: no proxy lookup, as on a private network.
    g_socket_client_set_enable_proxy(client, FALSE);
    // Port 80 applies only when the authority names none.
    g_socket_client_connect_to_host_async(client, with_zone(authority, zone_).c_str(), 80,
                                          cancellable_, connected_cb, this);
}

void HttpFetch::connected_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    g_autoptr(GError) error = nullptr;
    GSocketConnection *connection =
        g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
    // Has to come before any use of data: only the destructor cancels, so a cancelled operation
    // means the object behind data is gone.
    if (cancelled(error))
        return;
    auto *self = static_cast<HttpFetch *>(data);
    if (connection == nullptr) {
        self->fail(std::string("connect: ") + error->message);
        return;
    }
    self->connection_ = connection;
    GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all_async(out, self->request_.data(), self->request_.size(),
                                    G_PRIORITY_DEFAULT, self->cancellable_, request_written_cb,
                                    self);
}

void HttpFetch::request_written_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    g_autoptr(GError) error = nullptr;
    const gboolean written =
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
    if (cancelled(error))
        return;
    auto *self = static_cast<HttpFetch *>(data);
    if (!written) {
        self->fail(std::string("send: ") + error->message);
        return;
    }
    self->read_next();
}

void HttpFetch::read_next()
{
    GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(connection_));
    // chunk_size is an upper bound; a read may deliver less.
    g_input_stream_read_bytes_async(in, pace_.chunk_size, G_PRIORITY_DEFAULT, cancellable_,
                                    chunk_read_cb, this);
}

void HttpFetch::chunk_read_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) chunk =
        g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (cancelled(error))
        return;
    auto *self = static_cast<HttpFetch *>(data);
    if (chunk == nullptr) {
        self->fail(std::string("receive: ") + error->message);
        return;
    }
    gsize size = 0;
    const auto *bytes = static_cast<const guint8 *>(g_bytes_get_data(chunk, &size));
    // An empty chunk is the end of the stream; complete() decides whether it came too early.
    if (size == 0) {
        self->complete();
        return;
    }
    self->take(bytes, size);
    // take() may have ended in fail(), which has already dropped the connection and reported. The
    // object is still read here, so finished_ must not destroy it.
    if (self->done_)
        return;
    // A kept-alive peer need not close, so the length ends the body. With Content-Length 100000
    // and a 200-byte head, a full first read of 65536 leaves received_ at 65336, and reading stops
    // once 34664 more have come. A length of 0 completes right after the head; without a length,
    // reading goes on until the peer closes.
    if (self->pace_.keep_alive && self->head_done_ && self->content_length_ >= 0 &&
        self->received_ >= static_cast<guint64>(self->content_length_)) {
        self->complete();
        return;
    }
    if (self->pace_.interval_ms > 0)
        self->resume_id_ = g_timeout_add(self->pace_.interval_ms, resume_cb, self);
    else
        self->read_next();
}

gboolean HttpFetch::resume_cb(gpointer data)
{
    auto *self = static_cast<HttpFetch *>(data);
    // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten for the destructor
    // not to remove it again.
    self->resume_id_ = 0;
    self->read_next();
    return G_SOURCE_REMOVE;
}

void HttpFetch::take(const guint8 *data, gsize size)
{
    if (head_done_) {
        write_body(data, size);
        return;
    }
    head_.append(reinterpret_cast<const char *>(data), size);
    // The blank line may be split between chunks, so the whole text gathered so far is searched
    // each time.
    const std::size_t end = head_.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (head_.size() > MAX_HEAD_SIZE)
            fail("response head too long");
        return;
    }
    const std::string rest = head_.substr(end + 4);
    head_done_ = true;
    // Comes before the body bytes that arrived with the head are written, because parse_head()
    // opens the file they go to.
    if (!parse_head(head_.substr(0, end)))
        return;
    write_body(reinterpret_cast<const guint8 *>(rest.data()), rest.size());
}

bool HttpFetch::parse_head(const std::string &head)
{
    g_auto(GStrv) lines = g_strsplit(head.c_str(), "\r\n", -1);
    int status = 0;
    // The starred fields are skipped and not counted, so 1 means the status was read: "HTTP/1.1
    // 404 Not Found" gives 404.
    if (sscanf(lines[0], "HTTP/%*d.%*d %d", &status) != 1) {
        fail(std::string("bad status line: ") + lines[0]);
        return false;
    }
    http_status_ = status;
    for (char **line = lines + 1; *line != nullptr; ++line) {
        const char *colon = strchr(*line, ':');
        if (colon == nullptr)
            continue;
        g_autofree char *name = g_strndup(*line, static_cast<gsize>(colon - *line));
        // Header names match in any case, and a repeated Content-Length replaces the earlier one.
        if (g_ascii_strcasecmp(g_strstrip(name), "Content-Length") == 0)
            content_length_ = g_ascii_strtoll(colon + 1, nullptr, 10);
    }
    // An error page is read but not kept; without a destination nothing is.
    if (status != 200 || destination_.empty())
        return true;
    // Opened only after a 200 status, so a refused connection or an error page leaves an existing
    // file as it was.
    FILE *file = fopen(destination_.c_str(), "wb");
    if (file == nullptr) {
        fail(destination_ + ": " + g_strerror(errno));
        return false;
    }
    body_.reset(file);
    return true;
}

void HttpFetch::write_body(const guint8 *data, gsize size)
{
    // Counted even when nothing is stored, so progress and the length check work without a
    // destination.
    received_ += size;
    if (body_ && fwrite(data, 1, size, body_.get()) != size)
        fail(destination_ + ": write failed");
}

void HttpFetch::complete()
{
    if (!head_done_) {
        fail("connection closed before the response head");
        return;
    }
    // Closed before finished_ runs, so the callback finds the whole body flushed to the file.
    body_.reset();
    if (!pace_.keep_alive)
        g_clear_object(&connection_);
    done_ = true;
    // Without a Content-Length any body counts as whole; with one the count must match exactly, so
    // 800 bytes of 1000 end as "short body".
    succeeded_ = http_status_ == 200 &&
                 (content_length_ < 0 || received_ == static_cast<guint64>(content_length_));
    if (http_status_ != 200)
        error_ = "HTTP status " + std::to_string(http_status_);
    else if (!succeeded_)
        error_ = "short body";
    finished_(*this);
}

// Callers return straight after this, so finished_ runs once per fetch. The connection is dropped
// even with keep_alive, and what was already written stays in the file.
void HttpFetch::fail(const std::string &why)
{
    body_.reset();
    done_ = true;
    succeeded_ = false;
    error_ = why;
    g_clear_object(&connection_);
    finished_(*this);
}
