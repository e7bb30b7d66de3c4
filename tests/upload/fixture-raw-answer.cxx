// SPDX-License-Identifier: GPL-2.0-or-later
// The fixture's answers that no GUPnP service would send, written straight
// to the control point's connection.
#include "fixture-raw-answer.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>

namespace {

// Sends a hand-built HTTP answer over a connection taken from the server, one asynchronous write
// at a time. The headers go first, then next_piece supplies the XML up to the padding, the padding
// in slices and the closing tags, so a huge answer never sits in memory. Each finished write calls
// write_more, directly or through a timer when bytes are spaced out, until nothing is left or a
// write fails. One heap-allocated writer travels through these callbacks and must not be touched
// after finish deletes it.
constexpr gsize SLICE = 64 * 1024;

struct RawWriter {
    GIOStream *connection;
    GOutputStream *out;
    std::string head;  // what goes before the padding
    std::string tail;  // what goes after it
    guint64 padding_left;
    // Also marks that the terminating chunk is still owed: write_more clears it once that chunk is
    // queued.
    bool chunked;
    guint interval_ms;
    // The asynchronous write reads straight from this buffer, so it may only be replaced once the
    // write has completed.
    std::string pending;  // the piece being written
    gsize pending_at = 0;

    // The writer owns the stolen connection; the output stream belongs to that connection and is
    // not released separately.
    ~RawWriter() { g_object_unref(connection); }
};

void write_more(RawWriter *writer);

void finish(RawWriter *writer)
{
    g_io_stream_close(writer->connection, nullptr, nullptr);
    delete writer;
}

// The next piece of the answer; empty at its end.
std::string next_piece(RawWriter *writer)
{
    std::string piece;
    if (!writer->head.empty()) {
        piece = std::move(writer->head);
        // A moved-from string has no guaranteed content, so it is cleared to make the next
        // emptiness test reliable.
        writer->head.clear();
    } else if (writer->padding_left != 0) {
        // With 150000 bytes of padding the slices are 65536, 65536 and 18928.
        const auto size = static_cast<gsize>(std::min<guint64>(writer->padding_left, SLICE));
        writer->padding_left -= size;
        piece.assign(size, ' ');
    } else if (!writer->tail.empty()) {
        piece = std::move(writer->tail);
        writer->tail.clear();
    } else
        return piece;
    if (!writer->chunked)
        return piece;
    // Chunk framing is the size in hexadecimal, the data, then a line break: a full slice starts
    // with 10000. An empty piece has returned earlier, because a chunk of size zero would end the
    // body.
    g_autofree char *size = g_strdup_printf("%zx\r\n", piece.size());
    return size + piece + "\r\n";
}

void written_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *writer = static_cast<RawWriter *>(data);
    gsize written = 0;
    // The peer that has had enough closes its end: that ends the answer.
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, &written, nullptr)) {
        finish(writer);
        return;
    }
    // The count is the whole remainder, or 1 when the answer is trickled.
    writer->pending_at += written;
    write_more(writer);
}

gboolean next_byte_cb(gpointer data)
{
    auto *writer = static_cast<RawWriter *>(data);
    g_output_stream_write_all_async(writer->out, writer->pending.data() + writer->pending_at, 1,
                                    G_PRIORITY_DEFAULT, nullptr, written_cb, writer);
    return G_SOURCE_REMOVE;
}

void write_more(RawWriter *writer)
{
    if (writer->pending_at >= writer->pending.size()) {
        writer->pending = next_piece(writer);
        writer->pending_at = 0;
        // The first time a chunked answer runs dry, the zero-size chunk is queued and the flag
        // cleared; the next time, the empty piece leads to finish. An answer with a Content-Length
        // finishes at once.
        if (writer->pending.empty()) {
            if (writer->chunked) {
                writer->chunked = false;
                writer->pending = "0\r\n\r\n";
            } else {
                finish(writer);
                return;
            }
        }
    }
    // The wait precedes every byte, including the first, and covers headers and chunk framing too:
    // 100 bytes at 50 ms take at least 5 seconds.
    if (writer->interval_ms != 0) {
        g_timeout_add(writer->interval_ms, next_byte_cb, writer);
        return;
    }
    g_output_stream_write_all_async(writer->out, writer->pending.data() + writer->pending_at,
                                    writer->pending.size() - writer->pending_at, G_PRIORITY_DEFAULT,
                                    nullptr, written_cb, writer);
}

}  // namespace

void send_raw_answer(GUPnPServiceAction *action, const std::string &action_name,
                     const std::string &arguments_xml, const RawAnswerShape &shape)
{
    const std::string head_of_body =
        "<?xml version=\"1.0\"?>\n<s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action_name + "Response xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">" +
        arguments_xml + "</u:" + action_name + "Response>";
    const std::string tail = "</s:Body></s:Envelope>\n";
    std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                          "Connection: close\r\n";
    if (shape.chunked)
        headers += "Transfer-Encoding: chunked\r\n\r\n";
    else
        headers +=
            "Content-Length: " + std::to_string(head_of_body.size() + shape.padding + tail.size()) +
            "\r\n\r\n";

    GIOStream *connection =
        soup_server_message_steal_connection(gupnp_service_action_get_message(action));
    if (connection == nullptr)
        return;
    // The values are matched to the fields by position, so the order here must follow the struct.
    // The headers become the first pending piece.
    auto *writer = new RawWriter{connection,
                                 g_io_stream_get_output_stream(connection),
                                 head_of_body,
                                 tail,
                                 shape.padding,
                                 shape.chunked,
                                 shape.byte_interval_ms,
                                 headers};
    // The status line and headers go unframed, before any chunk.
    write_more(writer);
}
