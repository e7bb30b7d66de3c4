#include "transfer.h"

#include "upload-state.h"

#include <cstring>

namespace {

struct TrackingData {
    GUPnPServiceProxy *proxy;
    guint transfer_id;
    guint timeout_id;
    // Marks the request in flight; no reference is held.
    GUPnPServiceProxyAction *action;
};

void tracking_data_free(gpointer data)
{
    g_slice_free(TrackingData, data);
}

// Removing the timer frees the record, through the timer's destroy notifier.
void end_tracking(TrackingData *data)
{
    g_source_remove(data->timeout_id);
}

void get_transfer_progress_cb(GObject *source, GAsyncResult *result, gpointer user_data)
{
    auto *data = static_cast<TrackingData *>(user_data);
    g_autoptr(GError) error = nullptr;
    g_autofree char *status = nullptr;
    guint64 length = 0;
    guint64 total = 0;

    GUPnPServiceProxyAction *action =
        gupnp_service_proxy_call_action_finish(GUPNP_SERVICE_PROXY(source), result, &error);
    if (error == nullptr)
        gupnp_service_proxy_action_get_result(action, &error, nullptr);
    if (error == nullptr &&
        !gupnp_service_proxy_action_get_result(action, &error,
                                               "TransferStatus", G_TYPE_STRING, &status,
                                               "TransferLength", G_TYPE_UINT64, &length,
                                               "TransferTotal", G_TYPE_UINT64, &total,
                                               nullptr) &&
        error == nullptr)
        g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "unreadable progress values");

    if (error != nullptr) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to track file transfer: %s", error->message);
        end_tracking(data);
        transfer_completed();
        return;
    }

    if (g_strcmp0(status, "IN_PROGRESS") == 0) {
        if (total != 0)
            g_print("\b\b\b%s%%", progress_percentage(length, total).c_str());
        data->action = nullptr;
        return;
    }

    g_print("%s", transfer_outcome(status).c_str());
    end_tracking(data);
    transfer_completed();
}

gboolean track_transfer_progress(gpointer user_data)
{
    auto *data = static_cast<TrackingData *>(user_data);
    // A slow server gets no second request while one is pending.
    if (data->action != nullptr)
        return TRUE;

    data->action = gupnp_service_proxy_action_new("GetTransferProgress",
        "TransferID", G_TYPE_UINT, data->transfer_id,
        nullptr);
    gupnp_service_proxy_call_action_async(data->proxy, data->action, nullptr, get_transfer_progress_cb, data);
    gupnp_service_proxy_action_unref(data->action);
    return TRUE;
}

void start_tracking(GUPnPServiceProxy *proxy, guint transfer_id)
{
    auto *data = g_slice_new0(TrackingData);
    data->proxy = proxy;
    data->transfer_id = transfer_id;
    data->timeout_id = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, 1, track_transfer_progress, data,
                                                  tracking_data_free);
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
    g_autofree char *basename = static_cast<char *>(user_data);
    auto *proxy = GUPNP_SERVICE_PROXY(source);
    g_autoptr(GError) error = nullptr;
    guint transfer_id = 0;

    GUPnPServiceProxyAction *action = gupnp_service_proxy_call_action_finish(proxy, result, &error);
    if (error == nullptr)
        read_transfer_id(action, &transfer_id, &error);

    if (error != nullptr) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to start file transfer: %s", error->message);
        transfer_completed();
        return;
    }

    g_print("Uploading %s: 00%%", basename);
    start_tracking(proxy, transfer_id);
}

// Only regular files are served: a directory would expose everything below it.
bool refuse_path(const char *path)
{
    if (!g_path_is_absolute(path)) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Given file path '%s' is not absolute.", path);
        return true;
    }
    if (!g_file_test(path, G_FILE_TEST_IS_REGULAR)) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Given file path '%s' is not a regular file.", path);
        return true;
    }
    return false;
}

} // namespace

char *hosted_path_for(const char *path)
{
    if (strchr(path, '?') == nullptr)
        return g_strdup(path);
    GString *hosted = g_string_sized_new(strlen(path) + 16);
    for (const char *c = path; *c != '\0'; c++) {
        if (*c == '%')
            g_string_append(hosted, "%25");
        else if (*c == '?')
            g_string_append(hosted, "%3F");
        else
            g_string_append_c(hosted, *c);
    }
    return g_string_free(hosted, FALSE);
}

char *source_uri_for(const char *host_ip, guint port, const char *path)
{
    g_autofree char *escaped = g_uri_escape_string(path, "/", FALSE);
    return g_strdup_printf("http://%s:%u%s", host_ip, port, escaped);
}

std::string progress_percentage(guint64 length, guint64 total)
{
    unsigned __int128 percent = static_cast<unsigned __int128>(length) * 100 / total;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(percent % 10)));
        percent /= 10;
    } while (percent != 0);
    if (digits.size() < 2)
        digits.insert(digits.begin(), ' ');
    return digits;
}

std::string transfer_outcome(const char *status)
{
    if (status != nullptr && g_ascii_strcasecmp(status, "COMPLETED") == 0)
        return "\b\b\bDone.\n";
    return std::string("\b\b\bFailed (") + (status != nullptr ? status : "no status") + ").\n";
}

void start_transfer(const char *path, const char *import_uri, GUPnPServiceProxy *cds, GUPnPContext *context)
{
    if (refuse_path(path)) {
        transfer_completed();
        return;
    }

    g_autofree char *hosted = hosted_path_for(path);
    gupnp_context_host_path(context, path, hosted);
    g_autofree char *source_uri =
        source_uri_for(gssdp_client_get_host_ip(GSSDP_CLIENT(context)), gupnp_context_get_port(context), hosted);

    GUPnPServiceProxyAction *action = gupnp_service_proxy_action_new("ImportResource",
        "SourceURI", G_TYPE_STRING, source_uri,
        "DestinationURI", G_TYPE_STRING, import_uri,
        nullptr);
    gupnp_service_proxy_call_action_async(cds, action, nullptr, start_transfer_cb, g_path_get_basename(path));
    gupnp_service_proxy_action_unref(action);
}
