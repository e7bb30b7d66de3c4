// SPDX-License-Identifier: GPL-2.0-or-later
#include "fixture-soap-arguments.h"

#include <libsoup/soup.h>

#include <cstring>

namespace {

// Envelope > Body > action element > arguments.
constexpr int ARGUMENT_DEPTH = 4;

// State shared by the parser callbacks. The depth is 1 inside the outermost element, so arguments
// are recognised by position alone, whatever the elements above them are called.
struct ArgumentReader {
    NamedValues arguments;
    int depth = 0;
    bool in_argument = false;
};

// Drops a namespace prefix: "u:ObjectID" gives "ObjectID". The result points into the name passed
// in, so it must be copied to outlive it.
const char *local_name(const char *name)
{
    const char *colon = strchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

void start_element_cb(GMarkupParseContext *, const char *name, const char **, const char **,
                      gpointer data, GError **)
{
    auto *reader = static_cast<ArgumentReader *>(data);
    ++reader->depth;
    if (reader->depth == ARGUMENT_DEPTH) {
        // Added before any text arrives, so an empty argument is still listed, with an empty
        // value, and a repeated one is listed twice.
        reader->arguments.emplace_back(local_name(name), "");
        reader->in_argument = true;
    }
}

void end_element_cb(GMarkupParseContext *, const char *, gpointer data, GError **)
{
    auto *reader = static_cast<ArgumentReader *>(data);
    // Tested before the decrement, while the depth still belongs to the element being closed.
    if (reader->depth == ARGUMENT_DEPTH)
        reader->in_argument = false;
    --reader->depth;
}

void text_cb(GMarkupParseContext *, const char *text, gsize length, gpointer data, GError **)
{
    auto *reader = static_cast<ArgumentReader *>(data);
    // Text of elements nested inside an argument lies deeper and is skipped. The rest is appended,
    // since one value may arrive in several pieces.
    if (reader->in_argument && reader->depth == ARGUMENT_DEPTH)
        reader->arguments.back().second.append(text, length);
}

}  // namespace

// Parses the whole request body with GMarkup. Escaped markup in an argument, such as a DIDL
// document written with &lt;, reaches the text callback already unescaped and stays one value.
NamedValues soap_arguments(GUPnPServiceAction *action)
{
    g_autoptr(SoupServerMessage) message = gupnp_service_action_get_message(action);
    g_autoptr(GBytes) body =
        soup_message_body_flatten(soup_server_message_get_request_body(message));

    // The slots are positional: start, end, text, then comments and the like, then errors; the
    // last two are not needed.
    static const GMarkupParser parser = {start_element_cb, end_element_cb, text_cb, nullptr,
                                         nullptr};
    ArgumentReader reader;
    g_autoptr(GMarkupParseContext) context =
        g_markup_parse_context_new(&parser, G_MARKUP_PREFIX_ERROR_POSITION, &reader, nullptr);
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(body, &size));
    g_autoptr(GError) error = nullptr;
    // A malformed body still reports the arguments read before the fault.
    if (!g_markup_parse_context_parse(context, data, static_cast<gssize>(size), &error) ||
        !g_markup_parse_context_end_parse(context, &error))
        g_warning("request body is not well-formed: %s", error->message);
    return reader.arguments;
}
