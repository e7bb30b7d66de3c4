// SPDX-License-Identifier: GPL-2.0-or-later
// The fixture's ContentDirectory: answers the actions of an upload from the
// scenario, really fetches what ImportResource names, and logs it all.
#pragma once

#include <libgupnp/gupnp.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixture-http-fetch.h"
#include "fixture-raw-answer.h"
#include "fixture-request-log.h"
#include "fixture-scenario.h"

struct Transfer;

struct Answer {
    bool fault = false;
    int fault_code = 0;
    std::string fault_description;
    bool never = false;
    guint delay_ms = 0;
    // Written past GUPnP, in this shape, when it asks for one.
    RawAnswerShape raw;
    NamedValues out;
    // Only once this transfer's file has been fetched (fetch-at-end).
    Transfer *fetch_first = nullptr;
    // Its values are the fetch's outcome, known once it is over.
    bool report_fetch = false;
};

struct Transfer {
    guint ordinal = 0;
    guint answers = 0;  // GetTransferProgress answers given so far
    std::string id;
    std::string source;
    std::string group;  // of its ImportResource
    bool fetch_at_end = false;
    std::unique_ptr<HttpFetch> fetch;
};

class ContentDirectory {
public:
    using LeaveNetwork = std::function<void(const char *cause)>;

    // One ContentDirectory, however many addresses it is served on: its
    // counts and transfers are one. Link-local SourceURIs are fetched on
    // the interface zone.
    ContentDirectory(const Scenario &scenario, std::string store_dir, std::string zone,
                     LeaveNetwork leave);
    ~ContentDirectory();

    // Answers the actions of service, on the context of host (as it stands
    // in a URL) and port: what @HOST@ and @PORT@ in its answers stand for.
    void serve(GUPnPService *service, std::string host, guint port);
    ContentDirectory(const ContentDirectory &) = delete;
    ContentDirectory &operator=(const ContentDirectory &) = delete;

    // As after a restart: no TransferID of before is known.
    void forget_transfers();

private:
    static void action_invoked_cb(GUPnPService *service, GUPnPServiceAction *action, gpointer data);
    static void query_variable_cb(GUPnPService *service, const char *variable, GValue *value,
                                  gpointer data);

    Answer answer(const char *name, guint ordinal, const NamedValues &arguments);
    Answer browse(const std::string &group, guint ordinal, const NamedValues &arguments);
    Answer browse_tree(const std::string &group, const NamedValues &arguments) const;
    Answer browse_items(const std::string &group, const NamedValues &arguments) const;
    std::pair<gint64, gint64> page_of(const std::string &group, const NamedValues &arguments,
                                      gint64 width) const;
    Answer create_object(const std::string &group, guint ordinal, const NamedValues &arguments);
    Answer import_resource(const std::string &group, guint ordinal, const NamedValues &arguments);
    Answer transfer_progress(const NamedValues &arguments);
    // Fault, delay and silence keys shared by every action.
    void apply_common(const std::string &group, Answer &answer) const;
    std::string expand(const std::string &text, guint ordinal) const;
    std::optional<std::string> didl_result(const std::string &group, guint ordinal,
                                           const char *fallback) const;
    std::unique_ptr<HttpFetch> fetch_for(const Transfer &transfer, std::function<void()> then);
    void fetch_finished(guint ordinal, const std::string &transfer_id, const HttpFetch &fetch);

    struct Served {
        GUPnPService *service;
        std::string host;
        guint port;
        std::vector<gulong> handlers;
    };

    std::vector<Served> served_;
    const Scenario &scenario_;
    std::string store_dir_;
    // Of the service whose action is being answered.
    std::string host_;
    guint port_ = 0;
    std::string zone_;
    LeaveNetwork leave_;
    std::map<std::string, guint> calls_;
    std::map<std::string, Transfer> transfers_;  // by TransferID as sent
};

// Answers the few ConnectionManager actions a control point might send.
void serve_connection_manager(GUPnPService *service);
