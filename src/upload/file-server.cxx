// SPDX-License-Identifier: GPL-2.0-or-later
// Serving one local file from the context's HTTP server, and nothing else.
#include "file-server.h"

#include "connection-accept.h"
#include "media-kind.h"
#include "url-host.h"

#include <libsoup/soup.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <glib/gi18n.h>
#include <vector>

namespace {

// Who sends the whole file is asked for the whole file; a set of ranges of
// which more than one is satisfiable gets the whole file too, which HTTP
// allows, instead of a multipart body.
struct Selection {
    enum { WHOLE, PART, UNSATISFIABLE } kind;
    guint64 start;
    guint64 end;  // inclusive
};

Selection select_bytes(SoupMessageHeaders *request, guint64 size)
{
    const Selection whole{Selection::WHOLE, 0, size == 0 ? 0 : size - 1};
    SoupRange *ranges = nullptr;
    int count = 0;
    // An empty file has no byte to name; a Range header that does not parse
    // is ignored, as HTTP says.
    if (size == 0 ||
        !soup_message_headers_get_ranges(request, static_cast<goffset>(size), &ranges, &count))
        return whole;

    std::vector<Selection> satisfiable;
    for (int i = 0; i < count; i++) {
        if (ranges[i].start < 0 || static_cast<guint64>(ranges[i].start) >= size)
            continue;
        // An end past the file's end names the rest of the file.
        const guint64 end =
            ranges[i].end < 0 ? size - 1 : std::min(static_cast<guint64>(ranges[i].end), size - 1);
        if (end >= static_cast<guint64>(ranges[i].start))
            satisfiable.push_back({Selection::PART, static_cast<guint64>(ranges[i].start), end});
    }
    soup_message_headers_free_ranges(request, ranges);

    if (satisfiable.empty())
        return {Selection::UNSATISFIABLE, 0, 0};
    if (satisfiable.size() == 1)
        return satisfiable.front();
    return whole;
}

void set_status(SoupServerMessage *msg, guint status)
{
    soup_server_message_set_status(msg, status, nullptr);
}

void delete_accept(gpointer accept)
{
    delete static_cast<ConnectionAccept *>(accept);
}

// Once per context, for as long as it lives: with libsoup's own accepting,
// each fetch would leave its socket behind, and idle connections could take
// every descriptor (see ConnectionAccept).
ConnectionAccept *accept_connections_ourselves(GUPnPContext *context)
{
    static constexpr char KEY[] = "upnp-upload-connection-accept";
    auto *accept = static_cast<ConnectionAccept *>(g_object_get_data(G_OBJECT(context), KEY));
    if (accept != nullptr)
        return accept;
    accept = new ConnectionAccept(gupnp_context_get_server(context));
    g_object_set_data_full(G_OBJECT(context), KEY, accept, delete_accept);
    return accept;
}

// The host of a URI, as text; empty when it has none.
std::string host_of(const char *uri)
{
    g_autoptr(GUri) parsed = uri != nullptr ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    const char *host = parsed != nullptr ? g_uri_get_host(parsed) : nullptr;
    return host != nullptr ? host : "";
}

}  // namespace

std::string random_token()
{
    guint8 bytes[16];
    gsize filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Without it the address could be guessed: better no upload at all.
        if (got < 0)
            g_error("No random numbers from the system: %s", g_strerror(errno));
        filled += static_cast<gsize>(got);
    }
    std::string token;
    for (const guint8 byte : bytes) {
        char hex[3];
        g_snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

std::string hosted_path_for(const std::string &token, const char *name)
{
    g_autofree char *escaped = g_uri_escape_string(name, nullptr, FALSE);
    return "/" + token + "/" + escaped;
}

std::unique_ptr<HostedFile> HostedFile::open(const char *path, OpenFailure *failure, GError **error)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hold us.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        *failure = OpenFailure::UNREADABLE;
        g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(code), g_strerror(code));
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int code = errno;
        close(fd);
        *failure = OpenFailure::NOT_REGULAR;
        g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(code),
                            _("not a regular file"));
        return nullptr;
    }
    GMappedFile *mapping = g_mapped_file_new_from_fd(fd, FALSE, error);
    if (mapping == nullptr) {
        close(fd);
        *failure = OpenFailure::UNREADABLE;
        return nullptr;
    }
    g_autofree char *name = g_path_get_basename(path);
    std::unique_ptr<HostedFile> file(
        new HostedFile(fd, mapping, static_cast<guint64>(g_mapped_file_get_length(mapping)), name));
    g_autofree char *mime_type = guess_mime_type(path);
    file->mime_type_ = mime_type != nullptr ? mime_type : "application/octet-stream";
    file->local_path_ = path;
    *failure = OpenFailure::NONE;
    return file;
}

HostedFile::HostedFile(int fd, GMappedFile *mapping, guint64 size, std::string name)
    : fd_(fd), mapping_(mapping), bytes_(g_mapped_file_get_bytes(mapping)), size_(size),
      name_(std::move(name))
{
}

HostedFile::~HostedFile()
{
    if (context_ != nullptr) {
        gupnp_context_remove_server_handler(context_, handler_path_.c_str());
        g_object_unref(context_);
    }
    // Responses still going out keep their own reference on the mapping;
    // only our handlers must not outlive us.
    for (const auto &[msg, response] : in_flight_)
        g_signal_handlers_disconnect_by_data(msg, this);
    g_bytes_unref(bytes_);
    g_mapped_file_unref(mapping_);
    close(fd_);
}

void HostedFile::host(GUPnPContext *context, const char *fetcher_uri)
{
    token_ = random_token();
    path_ = hosted_path_for(token_, name_.c_str());
    handler_path_ = "/" + token_;
    wanted_path_ = handler_path_ + "/" + name_;
    context_ = GUPNP_CONTEXT(g_object_ref(context));
    accept_connections_ourselves(context_)->prefer(host_of(fetcher_uri));
    gupnp_context_add_server_handler(context_, FALSE, handler_path_.c_str(), request_cb, this,
                                     nullptr);
    // The server fetches it on the link it is on: a link-local address
    // goes without our zone.
    uri_ = http_url(gssdp_client_get_host_ip(GSSDP_CLIENT(context_)),
                    gupnp_context_get_port(context_), path_);
}

void HostedFile::request_cb(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                            gpointer data)
{
    static_cast<HostedFile *>(data)->answer(msg, path);
}

void HostedFile::answer(SoupServerMessage *msg, const char *path)
{
    // Each fetch is of one file, once: a connection kept open after it would
    // only hold a descriptor and a watch of ours for the rest of the run
    // (Rygel keeps its end open, and fetches the next file on a connection
    // of its own).
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                 "close");
    // libsoup hands over the path decoded once. The handler also sees every
    // path below the token: only the file's own path is the file.
    if (path == nullptr || wanted_path_ != path) {
        set_status(msg, SOUP_STATUS_NOT_FOUND);
        return;
    }

    const char *method = soup_server_message_get_method(msg);
    if (method == SOUP_METHOD_GET || method == SOUP_METHOD_HEAD)
        serve(msg, method == SOUP_METHOD_HEAD);
    else
        set_status(msg, SOUP_STATUS_NOT_IMPLEMENTED);
}

void HostedFile::serve(SoupServerMessage *msg, bool head)
{
    SoupMessageHeaders *response = soup_server_message_get_response_headers(msg);
    const Selection bytes = select_bytes(soup_server_message_get_request_headers(msg), size_);
    if (bytes.kind == Selection::UNSATISFIABLE) {
        g_autofree char *range = g_strdup_printf("bytes */%" G_GUINT64_FORMAT, size_);
        soup_message_headers_replace(response, "Content-Range", range);
        set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
        return;
    }

    const guint64 length = size_ == 0 ? 0 : bytes.end - bytes.start + 1;
    soup_message_headers_set_content_type(response, mime_type_.c_str(), nullptr);
    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    if (bytes.kind == Selection::PART) {
        soup_message_headers_set_content_range(response, static_cast<goffset>(bytes.start),
                                               static_cast<goffset>(bytes.end),
                                               static_cast<goffset>(size_));
        set_status(msg, SOUP_STATUS_PARTIAL_CONTENT);
    } else {
        // Left in place, a Range header makes libsoup cut a 200 response
        // into parts itself, copying them into memory.
        soup_message_headers_remove(soup_server_message_get_request_headers(msg), "Range");
        set_status(msg, SOUP_STATUS_OK);
    }
    soup_message_headers_set_content_length(response, static_cast<goffset>(length));
    if (head)
        return;

    // A view into the mapping, not a copy: memory stays flat whatever the
    // size, and libsoup hands the pages straight to the socket. Should the
    // file be cut short meanwhile, the kernel fails that write instead of
    // the process faulting, and the client sees a short body. Pieces,
    // Nagle or a sendfile-like zero-copy path cost the fetching server
    // (Rygel) no less CPU time: it reads in fixed blocks whatever comes.
    SoupMessageBody *body = soup_server_message_get_response_body(msg);
    if (length > 0) {
        g_autoptr(GBytes) part = g_bytes_new_from_bytes(bytes_, bytes.start, length);
        soup_message_body_append_bytes(body, part);
    }
    soup_message_body_complete(body);
    track(msg, bytes.start, bytes.start + length);
}

void HostedFile::track(SoupServerMessage *msg, guint64 start, guint64 end)
{
    in_flight_[msg] = Response{start, end, 0};
    g_signal_connect(msg, "wrote-body-data", G_CALLBACK(wrote_body_data_cb), this);
    g_signal_connect(msg, "wrote-body", G_CALLBACK(wrote_body_cb), this);
    g_signal_connect(msg, "finished", G_CALLBACK(finished_cb), this);
}

void HostedFile::forget(SoupServerMessage *msg)
{
    g_signal_handlers_disconnect_by_data(msg, this);
    in_flight_.erase(msg);
}

void HostedFile::wrote_body_data_cb(SoupServerMessage *msg, guint chunk_size, gpointer data)
{
    auto *self = static_cast<HostedFile *>(data);
    auto found = self->in_flight_.find(msg);
    if (found == self->in_flight_.end())
        return;
    Response &response = found->second;
    response.written = std::min(response.written + chunk_size, response.end - response.start);
    self->furthest_sent_ = std::max(self->furthest_sent_, response.start + response.written);
}

void HostedFile::wrote_body_cb(SoupServerMessage *msg, gpointer data)
{
    auto *self = static_cast<HostedFile *>(data);
    auto found = self->in_flight_.find(msg);
    if (found == self->in_flight_.end())
        return;
    const guint64 end = found->second.end;
    self->forget(msg);
    self->furthest_sent_ = std::max(self->furthest_sent_, end);
    if (end != self->size_ || self->whole_sent_)
        return;
    self->whole_sent_ = true;
    // The callback may destroy us: nothing of ours is touched after it.
    if (self->whole_file_sent_) {
        Callback callback = self->whole_file_sent_;
        callback();
    }
}

void HostedFile::finished_cb(SoupServerMessage *msg, gpointer data)
{
    // A response cut off before its end (the client went away).
    static_cast<HostedFile *>(data)->forget(msg);
}
