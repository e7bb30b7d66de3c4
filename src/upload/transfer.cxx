#include "transfer.h"

#include "file-server.h"
#include "terminal-text.h"
#include "upload-state.h"

#include <memory>
#include <utility>

namespace {

// The one transfer in hand, from start_transfer until it ends. Exactly one
// file is in transfer at a time, and the loss of the server must be able to
// end it from outside.
struct Transfer {
    guint serial;
    std::unique_ptr<HostedFile> file;
    std::string shown_name;
    // No reference: discovery owns the proxy for the whole run.
    GUPnPServiceProxy *proxy = nullptr;
    guint transfer_id = 0;
    guint timeout_id = 0;
    // Marks the request in flight; no reference is held.
    GUPnPServiceProxyAction *action = nullptr;
    // "Uploading NAME: " has been printed and not yet ended.
    bool line_open = false;
};

std::unique_ptr<Transfer> in_hand;
guint last_serial;

// Completions carry the serial of their transfer: one that answers after
// its transfer has been given up finds no match and does nothing.
Transfer *transfer_for(gpointer user_data)
{
    if (!in_hand || in_hand->serial != GPOINTER_TO_UINT(user_data))
        return nullptr;
    return in_hand.get();
}

// Stops the polling, withdraws the file and closes the progress line with
// line_end, if the line is open.
void end_transfer(const std::string &line_end)
{
    const std::unique_ptr<Transfer> transfer = std::move(in_hand);
    if (transfer->line_open)
        g_print("%s", line_end.c_str());
    if (transfer->timeout_id != 0)
        g_source_remove(transfer->timeout_id);
}

// The library leaves a missing out-argument untouched, so values are read
// as text: that tells a missing or malformed value from a real 0.
bool read_progress(GUPnPServiceProxyAction *action, char **status, guint64 *length, guint64 *total,
                   GError **error)
{
    g_autofree char *length_text = nullptr;
    g_autofree char *total_text = nullptr;
    if (!gupnp_service_proxy_action_get_result(action, error,
                                               "TransferStatus", G_TYPE_STRING, status,
                                               "TransferLength", G_TYPE_STRING, &length_text,
                                               "TransferTotal", G_TYPE_STRING, &total_text,
                                               nullptr)) {
        if (*error == nullptr)
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "unreadable progress values");
        return false;
    }
    *length = progress_value(length_text);
    *total = progress_value(total_text);
    return true;
}

void get_transfer_progress_cb(GObject *source, GAsyncResult *result, gpointer user_data)
{
    g_autoptr(GError) error = nullptr;
    g_autofree char *status = nullptr;
    guint64 length = 0;
    guint64 total = 0;

    GUPnPServiceProxyAction *action =
        gupnp_service_proxy_call_action_finish(GUPNP_SERVICE_PROXY(source), result, &error);
    Transfer *transfer = transfer_for(user_data);
    if (transfer == nullptr)
        return;
    if (error == nullptr)
        gupnp_service_proxy_action_get_result(action, &error, nullptr);
    if (error == nullptr)
        read_progress(action, &status, &length, &total, &error);

    if (error != nullptr) {
        end_transfer("\b\b\bFailed (tracking failed).\n");
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to track file transfer: %s",
              terminal_text(error->message).c_str());
        transfer_completed();
        return;
    }

    if (transfer_in_progress(status)) {
        if (total != 0)
            g_print("\b\b\b%s%%", progress_percentage(length, total).c_str());
        transfer->action = nullptr;
        return;
    }

    end_transfer(transfer_outcome(status));
    transfer_completed();
}

gboolean track_transfer_progress(gpointer user_data)
{
    auto *transfer = static_cast<Transfer *>(user_data);
    // A slow server gets no second request while one is pending.
    if (transfer->action != nullptr)
        return TRUE;

    transfer->action = gupnp_service_proxy_action_new("GetTransferProgress",
        "TransferID", G_TYPE_UINT, transfer->transfer_id,
        nullptr);
    gupnp_service_proxy_call_action_async(transfer->proxy, transfer->action, nullptr, get_transfer_progress_cb,
                                          GUINT_TO_POINTER(transfer->serial));
    gupnp_service_proxy_action_unref(transfer->action);
    return TRUE;
}

// The library leaves a missing out-argument untouched, so the id is read as
// text: that tells a missing or malformed TransferID from a real 0.
bool read_transfer_id(GUPnPServiceProxyAction *action, guint *transfer_id, GError **error)
{
    g_autofree char *text = nullptr;
    if (!gupnp_service_proxy_action_get_result(action, error, "TransferID", G_TYPE_STRING, &text, nullptr)) {
        if (*error == nullptr)
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "unreadable TransferID");
        return false;
    }
    if (text == nullptr) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "no TransferID in the answer");
        return false;
    }
    guint64 value = 0;
    if (!g_ascii_string_to_unsigned(g_strstrip(text), 10, 0, G_MAXUINT32, &value, nullptr)) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "invalid TransferID '%s'", text);
        return false;
    }
    *transfer_id = static_cast<guint>(value);
    return true;
}

void start_transfer_cb(GObject *source, GAsyncResult *result, gpointer user_data)
{
    auto *proxy = GUPNP_SERVICE_PROXY(source);
    g_autoptr(GError) error = nullptr;
    guint transfer_id = 0;

    GUPnPServiceProxyAction *action = gupnp_service_proxy_call_action_finish(proxy, result, &error);
    Transfer *transfer = transfer_for(user_data);
    if (transfer == nullptr)
        return;
    if (error == nullptr)
        read_transfer_id(action, &transfer_id, &error);

    if (error != nullptr) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to start file transfer: %s",
              terminal_text(error->message).c_str());
        end_transfer("");
        transfer_completed();
        return;
    }

    g_print("Uploading %s: 00%%", transfer->shown_name.c_str());
    transfer->line_open = true;
    transfer->proxy = proxy;
    transfer->transfer_id = transfer_id;
    transfer->timeout_id = g_timeout_add_seconds(1, track_transfer_progress, transfer);
}

// The file is opened here, once: what is served is this descriptor's
// content, whatever happens to the path afterwards.
std::unique_ptr<HostedFile> open_file(const char *path)
{
    if (!g_path_is_absolute(path)) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Given file path '%s' is not absolute.", terminal_text(path).c_str());
        return nullptr;
    }
    OpenFailure failure = OpenFailure::NONE;
    g_autoptr(GError) error = nullptr;
    std::unique_ptr<HostedFile> file = HostedFile::open(path, &failure, &error);
    if (failure == OpenFailure::NOT_REGULAR)
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Given file path '%s' is not a regular file.",
              terminal_text(path).c_str());
    else if (failure == OpenFailure::UNREADABLE)
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to open file '%s': %s", terminal_text(path).c_str(),
              error->message);
    return file;
}

} // namespace

std::string progress_percentage(guint64 length, guint64 total)
{
    const unsigned __int128 exact = static_cast<unsigned __int128>(length) * 100 / total;
    // 100 or more would not fit the two columns the next update overwrites.
    const guint percent = exact > 99 ? 99 : static_cast<guint>(exact);
    char shown[3];
    g_snprintf(shown, sizeof shown, "%2u", percent);
    return shown;
}

guint64 progress_value(const char *text)
{
    if (text == nullptr)
        return 0;
    g_autofree char *stripped = g_strstrip(g_strdup(text));
    guint64 value = 0;
    if (!g_ascii_string_to_unsigned(stripped, 10, 0, G_MAXUINT64, &value, nullptr))
        return 0;
    return value;
}

bool transfer_in_progress(const char *status)
{
    return status != nullptr && g_ascii_strcasecmp(status, "IN_PROGRESS") == 0;
}

std::string transfer_outcome(const char *status)
{
    if (status != nullptr && g_ascii_strcasecmp(status, "COMPLETED") == 0)
        return "\b\b\bDone.\n";
    return "\b\b\bFailed (" + (status != nullptr ? terminal_text(status) : std::string("no status")) + ").\n";
}

void abandon_transfer(const char *why)
{
    if (in_hand)
        end_transfer(std::string("\b\b\bFailed (") + why + ").\n");
}

void start_transfer(const char *path, const char *import_uri, GUPnPServiceProxy *cds, GUPnPContext *context)
{
    std::unique_ptr<HostedFile> file = open_file(path);
    if (!file) {
        transfer_completed();
        return;
    }
    file->host(context);

    in_hand = std::make_unique<Transfer>();
    Transfer *transfer = in_hand.get();
    transfer->serial = ++last_serial;
    g_autofree char *basename = g_path_get_basename(path);
    transfer->shown_name = terminal_text(basename);
    transfer->file = std::move(file);

    GUPnPServiceProxyAction *action = gupnp_service_proxy_action_new("ImportResource",
        "SourceURI", G_TYPE_STRING, transfer->file->uri().c_str(),
        "DestinationURI", G_TYPE_STRING, import_uri,
        nullptr);
    gupnp_service_proxy_call_action_async(cds, action, nullptr, start_transfer_cb,
                                          GUINT_TO_POINTER(transfer->serial));
    gupnp_service_proxy_action_unref(action);
}
