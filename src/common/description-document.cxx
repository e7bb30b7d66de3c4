// SPDX-License-Identifier: GPL-2.0-or-later
// Device and service descriptions: fetched within their bounds, and read
// as GUPnP reads them.
#include "description-document.h"

#include "owned.h"
#include "peer-url.h"
#include "pending-calls.h"
#include "xml-owned.h"

#include <glib/gi18n.h>
#include <libgupnp/gupnp.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <memory>
#include <string>

namespace {

// Fetches a description and parses it into an xmlDoc as one GTask. fetch_description_async either
// refuses the address or starts the bounded fetch with the task as its callback data. fetched_cb
// then takes the bytes, has description_document parse them and puts the document or the error
// into the task, where fetch_description_finish picks it up. The address and the message travel as
// the task's data and live as long as the task does.
struct DocumentFetch {
    std::string url;
    Owned<SoupMessage> message;
};

void free_fetch(gpointer fetch)
{
    delete static_cast<DocumentFetch *>(fetch);
}

void free_document(gpointer document)
{
    xmlFreeDoc(static_cast<xmlDoc *>(document));
}

void fetched_cb(GObject *, GAsyncResult *result, gpointer data)
{
    auto *task = G_TASK(data);
    const auto *fetch = static_cast<const DocumentFetch *>(g_task_get_task_data(task));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) bytes = bounded_fetch_finish(result, &error);
    if (bytes == nullptr) {
        // A cancellation passes on unchanged, without the address. Any other error is copied with
        // the address in front, and the first one is freed on leaving.
        g_task_return_error(task, cancelled(error) ? g_steal_pointer(&error)
                                                   : error_naming(fetch->url.c_str(), error));
    } else if (xmlDoc *document = description_document(bytes, fetch->url.c_str(), &error)) {
        // free_document is for a result nobody collects: the task then frees the document itself.
        g_task_return_pointer(task, document, free_document);
    } else {
        g_task_return_error(task, g_steal_pointer(&error));
    }
    // Drops the reference g_task_new gave, on success and failure alike; the task holds itself
    // until its callback has run.
    g_object_unref(task);
}

}  // namespace

FetchBounds description_bounds()
{
    return {.max_bytes = DESCRIPTION_MAX_BYTES, .deadline_seconds = DESCRIPTION_SECONDS};
}

xmlDoc *description_document(GBytes *bytes, const char *url, GError **error, bool *cut_off)
{
    gsize size = 0;
    // The cast to int below holds for anything within description_bounds(), as 4 MiB is far under
    // its limit.
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    OwnedXmlParser context(xmlNewParserCtxt());
    // As GUPnP reads them: devices write sloppy XML. Nothing is loaded from
    // the network on the document's say.
    xmlDoc *document = context ? xmlCtxtReadMemory(context.get(), data, int(size), url, nullptr,
                                                   XML_PARSE_RECOVER | XML_PARSE_NONET)
                               : nullptr;
    if (document == nullptr)
        g_set_error(error, GUPNP_XML_ERROR, GUPNP_XML_ERROR_PARSE, _("%s: not XML"),
                    shown_url(url).c_str());
    // The parser context is looked at only when there is a document, so one that could not be made
    // is never dereferenced. Recovery also returns a document for plain sloppy XML; only the
    // internal error as the last one marks it as cut off.
    if (cut_off != nullptr)
        *cut_off = document != nullptr && context->errNo == XML_ERR_INTERNAL_ERROR &&
                   context->wellFormed == 0;
    return document;
}

GError *error_naming(const char *url, const GError *error)
{
    // Domain and code stay as they were, so a caller can still match on them; only the text
    // changes.
    return g_error_new(error->domain, error->code, "%s: %s", shown_url(url).c_str(),
                       error->message);
}

void fetch_description_async(SoupSession *session, const char *url, GCancellable *cancellable,
                             GAsyncReadyCallback callback, gpointer data)
{
    GTask *task = g_task_new(session, cancellable, callback, data);  // held by the fetch
    g_task_set_source_tag(task, reinterpret_cast<gpointer>(fetch_description_async));
    g_task_set_name(task, "description-fetch");
    std::optional<std::string> refusal = fetch_refusal(url);
    SoupMessage *message = refusal ? nullptr : soup_message_new(SOUP_METHOD_GET, url);
    // Reached by a refused address and by one libsoup cannot parse. The error goes through the
    // task, so the callback runs here too.
    if (message == nullptr) {
        g_task_return_new_error(task, GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_INVALID_URL, "%s: %s",
                                shown_url(url).c_str(),
                                refusal ? refusal->c_str() : _("not a URL"));
        g_object_unref(task);
        return;
    }
    auto *fetch = new DocumentFetch{url, Owned<SoupMessage>(message)};
    // Set before the fetch starts, since fetched_cb reads the address from it.
    g_task_set_task_data(task, fetch, free_fetch);
    bounded_fetch_async(session, message, description_bounds(), cancellable, fetched_cb, task);
}

xmlDoc *fetch_description_finish(GAsyncResult *result, GError **error)
{
    g_return_val_if_fail(
        g_async_result_is_tagged(result, reinterpret_cast<gpointer>(fetch_description_async)),
        nullptr);
    return static_cast<xmlDoc *>(g_task_propagate_pointer(G_TASK(result), error));
}
