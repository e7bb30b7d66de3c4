// SPDX-License-Identifier: GPL-2.0-or-later
#include "fixture-content-directory.h"

#include "fixture-soap-arguments.h"

#include <algorithm>

namespace {

// Sentinel for a scripted scenario entry that stands for an argument left out of the answer
// altogether, as opposed to one sent with an empty value. add_unless_none() compares against it.
constexpr char NO_VALUE[] = "(none)";

// Each name here gets its own signal handler in serve(). DestroyObject and StopTransferResource
// have no branch in ContentDirectory::answer(), so they succeed with no out arguments unless their
// scenario group makes them a fault.
constexpr const char *CDS_ACTIONS[] = {
    "GetSearchCapabilities", "GetSortCapabilities", "GetSystemUpdateID",   "Browse",
    "CreateObject",          "ImportResource",      "GetTransferProgress", "DestroyObject",
    "StopTransferResource"};
// connection_manager_action_cb() tells GetProtocolInfo from the rest and answers the rest with
// ConnectionIDs, so a name added here needs a branch there too.
constexpr const char *CM_ACTIONS[] = {"GetProtocolInfo", "GetCurrentConnectionIDs"};

// Describes exactly one container, which agrees with the NumberReturned and TotalMatches of 1 that
// browse() sends beside it.
constexpr char DEFAULT_BROWSE_RESULT[] =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
    "<container id=\"uploads\" parentID=\"0\" restricted=\"0\"><dc:title>Uploads</dc:title>"
    "<upnp:class>object.container.storageFolder</upnp:class></container></DIDL-Lite>";

// expand() fills @N@, @HOST@ and @PORT@; create_object() fills @CONTAINER@ afterwards. For the
// second CreateObject the item is item-2 and its importUri ends in /import/2, on the host and port
// the action came to.
constexpr char DEFAULT_CREATE_RESULT[] =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
    "<item id=\"item-@N@\" parentID=\"@CONTAINER@\" restricted=\"0\"><dc:title>item @N@</dc:title>"
    "<upnp:class>object.item</upnp:class>"
    "<res protocolInfo=\"*:*:*:*\" "
    "importUri=\"http://@HOST@:@PORT@/import/@N@\"></res></item></DIDL-Lite>";

// Returns a pointer into the list, so it is valid only while the caller's list lives unchanged.
// Null means the argument was not sent, which callers keep apart from an empty value. With a
// repeated name the first one wins.
const std::string *argument(const NamedValues &arguments, const char *name)
{
    for (const auto &[key, value] : arguments)
        if (key == name)
            return &value;
    return nullptr;
}

// Picks the scripted value for a zero-based index and repeats the last one once the list runs out:
// with IN_PROGRESS and COMPLETED, index 0 gives the first, and indexes 1 and 5 both give
// COMPLETED.
std::string entry(const std::vector<std::string> &values, guint index, const char *fallback)
{
    // Has to come before the clamp below, since size() - 1 on an empty vector wraps around to a
    // huge index.
    if (values.empty())
        return fallback;
    return values[std::min<std::size_t>(index, values.size() - 1)];
}

void add_unless_none(NamedValues &out, const char *name, const std::string &value)
{
    if (value != NO_VALUE)
        out.emplace_back(name, value);
}

// All that deliver() needs once the signal handler has returned. The name and the answer are held
// by value, because a delayed delivery runs from the main loop when the caller's copies are gone;
// the action is a plain pointer on which no reference is taken here.
struct PendingAnswer {
    GUPnPServiceAction *action;
    std::string name;
    guint ordinal;
    Answer answer;
};

// Ends the action in one of three ways: a fault, a hand-built raw response, or GUPnP's own success
// response. A fault wins over the other two, so out values that are still set beside it are
// neither sent nor logged.
void deliver(const PendingAnswer &pending)
{
    LogRecord record("answer");
    record.add("action", pending.name).add("n", static_cast<gint64>(pending.ordinal));
    const Answer &answer = pending.answer;
    if (answer.fault) {
        record.add("fault_code", static_cast<gint64>(answer.fault_code))
            .add("fault_description", answer.fault_description);
        gupnp_service_action_return_error(pending.action, static_cast<guint>(answer.fault_code),
                                          answer.fault_description.c_str());
    } else if (answer.raw.wanted()) {
        std::string arguments;
        // The raw path bypasses gupnp_service_action_set(), so the argument elements are put
        // together here. Values must be escaped because Result is itself XML: its <item becomes
        // &lt;item and stays text within the response. The log record below keeps the unescaped
        // values.
        for (const auto &[name, value] : answer.out) {
            g_autofree char *escaped = g_markup_escape_text(value.c_str(), -1);
            arguments += "<" + name + ">" + escaped + "</" + name + ">";
        }
        record.add("out", answer.out).add("raw", static_cast<gint64>(answer.raw.padding));
        send_raw_answer(pending.action, pending.name, arguments, answer.raw);
    } else {
        // Values go out as text, so a scenario can also send ones that are
        // not valid for the argument's type.
        for (const auto &[name, value] : answer.out)
            gupnp_service_action_set(pending.action, name.c_str(), G_TYPE_STRING, value.c_str(),
                                     nullptr);
        record.add("out", answer.out);
        gupnp_service_action_return_success(pending.action);
    }
    // Written after the action has been answered, for all three kinds of answer.
    request_log_write(record);
}

// Runs once: G_SOURCE_REMOVE ends the timeout, and GLib then calls delete_pending() on the data.
// Freeing the data here as well would free it twice.
gboolean deliver_later_cb(gpointer data)
{
    deliver(*static_cast<PendingAnswer *>(data));
    return G_SOURCE_REMOVE;
}

// Destroy notify of the timeout source. It frees the answer when the source goes away, whether or
// not the timeout has fired.
void delete_pending(gpointer data)
{
    delete static_cast<PendingAnswer *>(data);
}

// Common exit for the answers of both services: it drops, delivers or schedules the answer. With
// no-answer set, the action is left open and no "answer" record is written, so the log shows a
// request without its answer.
void send_answer(GUPnPServiceAction *action, const char *name, guint ordinal, Answer answer)
{
    if (answer.never)
        return;
    auto pending =
        std::make_unique<PendingAnswer>(PendingAnswer{action, name, ordinal, std::move(answer)});
    if (pending->answer.delay_ms == 0) {
        deliver(*pending);
        return;
    }
    // Read before the call below, because C++ does not fix the order in which arguments are
    // evaluated: pending.release() could empty the pointer before pending->answer was read. The
    // release hands the answer over to the timeout source.
    const guint delay = pending->answer.delay_ms;
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay, deliver_later_cb, pending.release(),
                       delete_pending);
}

// Answers with fixed values and never looks at the scenario. Calls are not counted here, so the
// "answer" record carries n = 0, while ContentDirectory numbers its calls from 1.
void connection_manager_action_cb(GUPnPService *, GUPnPServiceAction *action, gpointer)
{
    const char *name = gupnp_service_action_get_name(action);
    request_log_write(LogRecord("request").add("action", name).add("args", soap_arguments(action)));
    Answer answer;
    if (g_strcmp0(name, "GetProtocolInfo") == 0)
        answer.out = {{"Source", ""}, {"Sink", "http-get:*:*:*"}};
    else
        answer.out = {{"ConnectionIDs", "0"}};
    send_answer(action, name, 0, std::move(answer));
}

// GUPnP passes the GValue uninitialised, so its type must be set before its content. The static
// setter avoids a copy, which is fine for a string literal.
void connection_manager_query_cb(GUPnPService *, const char *, GValue *value, gpointer)
{
    g_value_init(value, G_TYPE_STRING);
    g_value_set_static_string(value, "");
}

}  // namespace

// Stores its arguments and connects nothing; actions arrive only after serve() has been called.
// leave is kept for action_invoked_cb(), which calls it when a byebye-at setting matches.
ContentDirectory::ContentDirectory(const Scenario &scenario, std::string store_dir,
                                   std::string zone, LeaveNetwork leave)
    : scenario_(scenario), store_dir_(std::move(store_dir)), zone_(std::move(zone)),
      leave_(std::move(leave))
{
}

// May be called for several services, each with the host and port it is reached at;
// action_invoked_cb() later finds them by the service pointer. The handlers carry a bare this, so
// their ids are kept for the destructor to disconnect.
void ContentDirectory::serve(GUPnPService *service, std::string host, guint port)
{
    // The reference taken here keeps the service alive until the destructor has disconnected the
    // handlers and released it.
    Served served{GUPNP_SERVICE(g_object_ref(service)), std::move(host), port, {}};
    // GUPnP refuses an action as invalid unless a handler is connected
    // with its name as the detail.
    for (const char *name : CDS_ACTIONS) {
        const std::string signal = std::string("action-invoked::") + name;
        served.handlers.push_back(
            g_signal_connect(service, signal.c_str(), G_CALLBACK(action_invoked_cb), this));
    }
    served.handlers.push_back(
        g_signal_connect(service, "query-variable", G_CALLBACK(query_variable_cb), this));
    served_.push_back(std::move(served));
}

// Disconnects first, because the service may live on through other references and would then call
// into a destroyed object. The unref comes last, since disconnecting needs a live service.
ContentDirectory::~ContentDirectory()
{
    for (const Served &served : served_) {
        for (const gulong handler : served.handlers)
            g_signal_handler_disconnect(served.service, handler);
        g_object_unref(served.service);
    }
}

// Path of each ContentDirectory action: note the address, count and log the request, build the
// answer, then send it at once or after a fetch. The request is logged before anything else can
// happen, so its record precedes those of the fetch and the answer.
void ContentDirectory::action_invoked_cb(GUPnPService *service, GUPnPServiceAction *action,
                                         gpointer data)
{
    auto *self = static_cast<ContentDirectory *>(data);
    // The answer names the address the action came to.
    for (const Served &served : self->served_)
        if (served.service == service) {
            // Kept in members because expand() reads them while the answer is built further down
            // in this same call.
            self->host_ = served.host;
            self->port_ = served.port;
        }
    const char *name = gupnp_service_action_get_name(action);
    // Counted per action name and across all served services, starting at 1: the third Browse gets
    // 3 whichever service it came to. The number selects the scenario group and replaces @N@.
    const guint ordinal = ++self->calls_[name];
    const NamedValues arguments = soap_arguments(action);
    request_log_write(LogRecord("request")
                          .add("action", name)
                          .add("n", static_cast<gint64>(ordinal))
                          .add("args", arguments));

    // Ordinals start at 1, so the default of 0 never matches. With byebye-at = 2 the callback runs
    // on the second call of this action, before its answer is built or sent. The setting is read
    // from the group with the bare action name, not from one chosen by ordinal.
    if (self->scenario_.number(name, "byebye-at", 0) == ordinal)
        self->leave_(name);

    Answer reply = self->answer(name, ordinal, arguments);
    // The exchange clears the pointer before the reply is moved into the closure, leaving transfer
    // as the one copy. It points into transfers_, and that entry owns the fetch whose completion
    // runs the closure.
    if (Transfer *transfer = std::exchange(reply.fetch_first, nullptr)) {
        // The answer waits for the fetch it reports on.
        transfer->fetch =
            self->fetch_for(*transfer, [action, name = std::string(name), ordinal, transfer,
                                        reply = std::move(reply)]() mutable {
                // Set when the progress is measured; scripted statuses keep the values they
                // already have. Length and total both take the received count, so 4096 bytes
                // fetched are reported as 4096 of 4096.
                if (reply.report_fetch) {
                    const HttpFetch &fetch = *transfer->fetch;
                    reply.out = {{"TransferStatus", fetch.succeeded() ? "COMPLETED" : "ERROR"},
                                 {"TransferLength", std::to_string(fetch.received())},
                                 {"TransferTotal", std::to_string(fetch.received())}};
                }
                send_answer(action, name.c_str(), ordinal, std::move(reply));
            });
        // Started only after the assignment to transfer->fetch, because the completion closure
        // reads the fetch through that member.
        transfer->fetch->start();
        return;
    }
    send_answer(action, name, ordinal, std::move(reply));
}

// Later progress questions about these transfers get fault 717. The call counters stay, so the
// next import continues the numbering, and its default transfer id does not repeat an earlier one.
void ContentDirectory::forget_transfers()
{
    transfers_.clear();
}

void ContentDirectory::query_variable_cb(GUPnPService *, const char *variable, GValue *value,
                                         gpointer)
{
    // An unsigned number, unlike the other variables, and 0 to agree with the "0" that
    // GetSystemUpdateID and the Browse answers give.
    if (g_strcmp0(variable, "SystemUpdateID") == 0) {
        g_value_init(value, G_TYPE_UINT);
        g_value_set_uint(value, 0);
        return;
    }
    g_value_init(value, G_TYPE_STRING);
    g_value_set_static_string(value, "");
}

// Chooses the scenario group and builds the reply from it. For Browse the most specific group
// wins: BrowseMetadata:<id> when the flag asks for metadata, then Browse:<id>, then the group for
// the ordinal. GetTransferProgress leaves early because its group depends on the import it asks
// about, not on its own call number.
Answer ContentDirectory::answer(const char *name, guint ordinal, const NamedValues &arguments)
{
    const std::string action = name;
    if (action == "GetTransferProgress")
        return transfer_progress(arguments);

    std::string group = scenario_.group_for(name, ordinal);
    Answer reply;
    if (action == "Browse") {
        const std::string *object = argument(arguments, "ObjectID");
        const std::string *flag = argument(arguments, "BrowseFlag");
        if (object != nullptr && flag != nullptr && *flag == "BrowseMetadata" &&
            scenario_.has_group("BrowseMetadata:" + *object))
            group = "BrowseMetadata:" + *object;
        else if (object != nullptr && scenario_.has_group("Browse:" + *object))
            group = "Browse:" + *object;
        reply = browse(group, ordinal, arguments);
    } else if (action == "CreateObject")
        reply = create_object(group, ordinal, arguments);
    else if (action == "ImportResource") {
        // Only an import that is not refused starts a fetch.
        if (scenario_.number(group, "fault-code", 0) == 0)
            reply = import_resource(group, ordinal, arguments);
    } else if (action == "GetSearchCapabilities")
        reply.out = {{"SearchCaps", ""}};
    else if (action == "GetSortCapabilities")
        reply.out = {{"SortCaps", ""}};
    else if (action == "GetSystemUpdateID")
        reply.out = {{"Id", "0"}};
    // Comes last because the branches above assign a whole new reply, which would wipe out a
    // fault, delay or raw setting made earlier.
    apply_common(group, reply);
    return reply;
}

// Adds the settings any action can have: fault, silence, delay and the shape of the raw response.
// It leaves out as it is, so transfer_progress() can withdraw the fault afterwards and still have
// its values to send.
void ContentDirectory::apply_common(const std::string &group, Answer &answer) const
{
    // 0 stands for no fault; any other number becomes the error code, with a default description
    // if the scenario has none.
    const gint64 code = scenario_.number(group, "fault-code", 0);
    if (code != 0) {
        answer.fault = true;
        answer.fault_code = static_cast<int>(code);
        answer.fault_description =
            scenario_.text(group, "fault-description").value_or("Fixture fault");
    }
    answer.never = scenario_.flag(group, "no-answer", false);
    answer.delay_ms = static_cast<guint>(scenario_.number(group, "delay-ms", 0));
    // Clamped before the cast, since a negative number would become a huge unsigned one. The byte
    // interval below is clamped for the same reason.
    answer.raw.padding =
        static_cast<guint64>(std::max<gint64>(0, scenario_.number(group, "answer-padding", 0)));
    answer.raw.chunked = scenario_.flag(group, "answer-chunked", false);
    answer.raw.byte_interval_ms =
        static_cast<guint>(std::max<gint64>(0, scenario_.number(group, "answer-byte-ms", 0)));
}

// Uses the address of the action being handled, as set by action_invoked_cb(). With ordinal 3 and
// port 8080, ":@PORT@/import/@N@" becomes ":8080/import/3".
std::string ContentDirectory::expand(const std::string &text, guint ordinal) const
{
    std::string out = substitute(text, "@N@", std::to_string(ordinal));
    out = substitute(out, "@HOST@", host_);
    return substitute(out, "@PORT@", std::to_string(port_));
}

// Order of preference: no-result, result-file, result, then the fallback. nullopt tells the caller
// to leave the Result argument out, which differs from sending it empty. File content and inline
// text get the same placeholders.
std::optional<std::string> ContentDirectory::didl_result(const std::string &group, guint ordinal,
                                                         const char *fallback) const
{
    if (scenario_.flag(group, "no-result", false))
        return std::nullopt;
    if (auto path = scenario_.text(group, "result-file")) {
        g_autofree char *contents = nullptr;
        g_autoptr(GError) error = nullptr;
        // g_error() aborts the program, so a scenario naming an unreadable file stops the run here
        // and contents is set whenever the next statement is reached.
        if (!g_file_get_contents(path->c_str(), &contents, nullptr, &error))
            g_error("scenario result-file: %s", error->message);
        return expand(contents, ordinal);
    }
    return expand(scenario_.text(group, "result").value_or(fallback), ordinal);
}

Answer ContentDirectory::browse(const std::string &group, guint ordinal,
                                const NamedValues &arguments)
{
    // Any scripted result setting switches the generators off, even when tree-depth or item-count
    // is set too. Without one, a tree comes before a flat item list, and the default container is
    // last.
    const bool scripted = scenario_.text(group, "result") || scenario_.text(group, "result-file") ||
                          scenario_.flag(group, "no-result", false);
    if (!scripted && scenario_.number(group, "tree-depth", 0) > 0)
        return browse_tree(group, arguments);
    if (!scripted && scenario_.number(group, "item-count", 0) > 0)
        return browse_items(group, arguments);
    Answer reply;
    if (auto result = didl_result(group, ordinal, DEFAULT_BROWSE_RESULT))
        reply.out.emplace_back("Result", *result);
    // Fixed at 1, whatever a scripted Result holds and even when no-result leaves it out.
    reply.out.insert(reply.out.end(),
                     {{"NumberReturned", "1"}, {"TotalMatches", "1"}, {"UpdateID", "0"}});
    return reply;
}

// Generates a folder tree without storing it: the depth is the number of dots in the ObjectID.
// With tree-depth 2 and tree-width 3, "0" lists 0.1 to 0.3 with childCount 3, "0.2" lists 0.2.1 to
// 0.2.3 with childCount 0, and "0.2.1" lists nothing.
Answer ContentDirectory::browse_tree(const std::string &group, const NamedValues &arguments) const
{
    const std::string *object = argument(arguments, "ObjectID");
    const std::string parent = object != nullptr ? *object : "0";
    const auto depth = static_cast<gint64>(std::count(parent.begin(), parent.end(), '.'));
    const gint64 width = depth < scenario_.number(group, "tree-depth", 0)
                             ? scenario_.number(group, "tree-width", 0)
                             : 0;
    const bool with_child_count = scenario_.flag(group, "tree-child-count", true);
    const auto [start, count] = page_of(group, arguments, width);

    // True when the children listed here sit at the full depth and have none of their own, so that
    // childCount agrees with what browsing them would return.
    const bool leaves = depth + 1 >= scenario_.number(group, "tree-depth", 0);
    std::string didl = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                       "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
    // Child numbers start at 1 while StartingIndex starts at 0: start 2 with count 3 lists
    // children 3, 4 and 5.
    for (gint64 k = start + 1; k <= start + count; ++k) {
        const std::string id = parent + "." + std::to_string(k);
        const std::string child_count =
            with_child_count ? " childCount=\"" + std::to_string(leaves ? 0 : width) + "\"" : "";
        // substr(2) drops the root "0." from the title, so 0.2.1 is shown as "Folder 2.1". This
        // relies on a root id of one character.
        didl += "<container id=\"" + id + "\" parentID=\"" + parent + "\" restricted=\"0\"" +
                child_count + "><dc:title>Folder " + id.substr(2) +
                "</dc:title>"
                "<upnp:class>object.container.storageFolder</upnp:class>"
                "<upnp:createClass "
                "includeDerived=\"1\">object.item.audioItem</upnp:createClass></container>";
    }
    didl += "</DIDL-Lite>";
    Answer reply;
    reply.out = {{"Result", didl},
                 {"NumberReturned", std::to_string(count)},
                 {"TotalMatches", std::to_string(width)},
                 {"UpdateID", "0"}};
    return reply;
}

// The page of the generated children that StartingIndex, RequestedCount
// and page-size ask for: (start, count) of width children.
std::pair<gint64, gint64> ContentDirectory::page_of(const std::string &group,
                                                    const NamedValues &arguments,
                                                    gint64 width) const
{
    // Worked example: of 10 children, StartingIndex 4 leaves 6, RequestedCount 5 cuts that to 5,
    // and page-size 3 to 3, giving (4, 3). Missing arguments and text without digits count as 0.
    const std::string *start_text = argument(arguments, "StartingIndex");
    const std::string *requested_text = argument(arguments, "RequestedCount");
    gint64 start = start_text != nullptr ? g_ascii_strtoll(start_text->c_str(), nullptr, 10) : 0;
    // A server that answers every page with the first.
    if (scenario_.flag(group, "repeat-page", false))
        start = 0;
    // A start beyond the end gives an empty page rather than a negative count: 10 children from
    // index 12 give 0.
    gint64 count = std::max<gint64>(width - start, 0);
    // A RequestedCount of 0 asks for all children in UPnP, so zero sets no bound here. A page-size
    // of 0 likewise means no limit.
    if (const gint64 requested =
            requested_text != nullptr ? g_ascii_strtoll(requested_text->c_str(), nullptr, 10) : 0)
        count = std::min(count, requested);
    if (const gint64 page = scenario_.number(group, "page-size", 0))
        count = std::min(count, page);
    return {start, count};
}

// Generates a flat list of tracks. The ObjectID shapes the ids (item 2 of "0" is "0.i2") but not
// the number of items, which comes from the scenario group.
Answer ContentDirectory::browse_items(const std::string &group, const NamedValues &arguments) const
{
    const std::string *object = argument(arguments, "ObjectID");
    const std::string parent = object != nullptr ? *object : "0";
    const gint64 width = scenario_.number(group, "item-count", 0);
    const auto [start, count] = page_of(group, arguments, width);
    const std::string title = scenario_.text(group, "item-title").value_or("track-@K@.mp3");
    const std::string size = std::to_string(scenario_.number(group, "item-size", 4096));
    std::string didl = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                       "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
    for (gint64 k = start + 1; k <= start + count; ++k) {
        const std::string number = std::to_string(k);
        // The number goes in before escaping, so a scenario title may hold characters such as &
        // and still give well-formed DIDL-Lite.
        g_autofree char *shown = g_markup_escape_text(substitute(title, "@K@", number).c_str(), -1);
        didl += "<item id=\"" + parent + ".i" + number + "\" parentID=\"" + parent +
                "\" restricted=\"0\"><dc:title>" + shown +
                "</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
                "<res protocolInfo=\"http-get:*:audio/mpeg:*\" size=\"" +
                size + "\">http://example.invalid/" + number + "</res></item>";
    }
    didl += "</DIDL-Lite>";
    Answer reply;
    // NumberReturned is the size of this page. total-matches can make the total differ from the
    // items that really exist, to play a server that miscounts; by default the two agree.
    reply.out = {{"Result", didl},
                 {"NumberReturned", std::to_string(count)},
                 {"TotalMatches", std::to_string(scenario_.number(group, "total-matches", width))},
                 {"UpdateID", "0"}};
    return reply;
}

// The default ObjectID and the id in the default DIDL-Lite both come from item-@N@ and so agree.
// Setting object-id alone changes the argument but not the id within Result.
Answer ContentDirectory::create_object(const std::string &group, guint ordinal,
                                       const NamedValues &arguments)
{
    Answer reply;
    const std::string *container = argument(arguments, "ContainerID");
    reply.out.emplace_back(
        "ObjectID", expand(scenario_.text(group, "object-id").value_or("item-@N@"), ordinal));
    // @CONTAINER@ is replaced here rather than in expand(), which does not see the arguments. It
    // works in scripted results too; without a ContainerID it becomes empty.
    if (auto result = didl_result(group, ordinal, DEFAULT_CREATE_RESULT))
        reply.out.emplace_back(
            "Result", substitute(*result, "@CONTAINER@", container != nullptr ? *container : ""));
    return reply;
}

// Records the transfer for later progress questions and, by default, starts fetching the source at
// once. The answer does not wait for that fetch.
Answer ContentDirectory::import_resource(const std::string &group, guint ordinal,
                                         const NamedValues &arguments)
{
    Answer reply;
    const std::string transfer_id =
        expand(scenario_.text(group, "transfer-id").value_or("@N@"), ordinal);
    // Leaves the id out of the answer only; the transfer is still recorded under it, and the fetch
    // still logs it.
    if (!scenario_.flag(group, "no-transfer-id", false))
        reply.out.emplace_back("TransferID", transfer_id);

    // A fixed transfer-id in the scenario finds the entry of an earlier import again. The fields
    // are therefore set anew, and answers returns to 0 so that scripted statuses start from their
    // first entry.
    Transfer &transfer = transfers_[transfer_id];
    transfer.ordinal = ordinal;
    transfer.answers = 0;
    transfer.id = transfer_id;
    transfer.fetch_at_end = scenario_.flag(group, "fetch-at-end", false);
    const std::string *source = argument(arguments, "SourceURI");
    transfer.source = source != nullptr ? *source : "";
    transfer.group = group;
    // Without a fetch, measured progress reports COMPLETED with length 0. With fetch-at-end,
    // transfer_progress() asks for the fetch later.
    if (source == nullptr || !scenario_.flag(group, "fetch", true) || transfer.fetch_at_end)
        return reply;
    transfer.fetch = fetch_for(transfer, [] {});
    transfer.fetch->start();
    return reply;
}

// Builds the fetch but does not start it: callers first store it in the transfer. The pace comes
// from the import's group, even when a progress question triggers the fetch. On completion the
// "fetch" record is written before then() runs, so it precedes an answer that waited.
std::unique_ptr<HttpFetch> ContentDirectory::fetch_for(const Transfer &transfer,
                                                       std::function<void()> then)
{
    FetchPace pace;
    pace.chunk_size = static_cast<gsize>(scenario_.number(transfer.group, "fetch-chunk", 65536));
    pace.interval_ms = static_cast<guint>(scenario_.number(transfer.group, "fetch-interval-ms", 0));
    pace.keep_alive = scenario_.flag(transfer.group, "fetch-keep-alive", false);
    // Stays empty without a store directory, and fetch_finished() then logs no file name.
    // Otherwise the name comes from the import's ordinal, such as transfer-3 for the third import.
    std::string destination;
    if (!store_dir_.empty()) {
        g_autofree char *name = g_strdup_printf("transfer-%u", transfer.ordinal);
        g_autofree char *path = g_build_filename(store_dir_.c_str(), name, nullptr);
        destination = path;
    }
    auto fetch =
        std::make_unique<HttpFetch>(transfer.source, destination, pace,
                                    [this, ordinal = transfer.ordinal, transfer_id = transfer.id,
                                     then = std::move(then)](const HttpFetch &fetch) {
                                        fetch_finished(ordinal, transfer_id, fetch);
                                        then();
                                    });
    fetch->set_zone(zone_);
    return fetch;
}

// Logs successes and failures alike; the error text is passed only for a failed fetch, and the
// file only when a destination was set.
void ContentDirectory::fetch_finished(guint ordinal, const std::string &transfer_id,
                                      const HttpFetch &fetch)
{
    request_log_write(
        LogRecord("fetch")
            .add("n", static_cast<gint64>(ordinal))
            .add("transfer_id", transfer_id)
            .add("uri", fetch.uri())
            .add("http_status", static_cast<gint64>(fetch.http_status()))
            .add("bytes", static_cast<gint64>(fetch.received()))
            .add("ok", fetch.succeeded())
            .add("error", fetch.succeeded() ? nullptr : fetch.error().c_str())
            .add("file", fetch.destination().empty() ? nullptr : fetch.destination().c_str()));
}

// Reports either scripted values or the state of the real fetch, then decides whether this
// particular answer is a fault. An unknown or missing id returns early, so no scenario setting for
// delay or raw output applies to that fault.
Answer ContentDirectory::transfer_progress(const NamedValues &arguments)
{
    const std::string *id = argument(arguments, "TransferID");
    auto found = id != nullptr ? transfers_.find(*id) : transfers_.end();
    if (found == transfers_.end())
        return Answer{true, 717, "No such file transfer", false, 0, {}, {}};

    Transfer &transfer = found->second;
    // Zero-based and counted per transfer, so two transfers polled in turn each walk through their
    // own scripted lists.
    const guint index = transfer.answers++;
    // Looked up with the import's ordinal: all questions about the second import use the group for
    // 2, whatever their own call number is.
    const std::string group = scenario_.group_for("GetTransferProgress", transfer.ordinal);
    Answer reply;
    const auto statuses = scenario_.list(group, "status");
    if (!statuses.empty()) {
        // Once past its last entry the list keeps giving the last status. With fetch-at-end, the
        // first status other than IN_PROGRESS triggers the fetch, and the check for an existing
        // one keeps later questions from starting another. The scripted values are sent unchanged
        // after it.
        const std::string status = entry(statuses, index, NO_VALUE);
        // As the program reads it: in any case.
        if (transfer.fetch_at_end && !transfer.fetch &&
            g_ascii_strcasecmp(status.c_str(), "IN_PROGRESS") != 0 && !transfer.source.empty())
            reply.fetch_first = &transfer;
        add_unless_none(reply.out, "TransferStatus", status);
        add_unless_none(reply.out, "TransferLength",
                        entry(scenario_.list(group, "length"), index, "0"));
        add_unless_none(reply.out, "TransferTotal",
                        entry(scenario_.list(group, "total"), index, "0"));
    } else {
        // Null when the import started no fetch; the defaults below then report COMPLETED with 0
        // of 0.
        const HttpFetch *fetch = transfer.fetch.get();
        const char *status = "COMPLETED";
        guint64 length = 0, total = 0;
        if (fetch != nullptr) {
            length = fetch->received();
            // A negative content length is reported as a total of 0.
            total =
                fetch->content_length() >= 0 ? static_cast<guint64>(fetch->content_length()) : 0;
            status = !fetch->done() ? "IN_PROGRESS" : fetch->succeeded() ? "COMPLETED" : "ERROR";
        }
        // Some servers (Rygel) count nothing until the transfer has completed.
        if (std::string(status) == "IN_PROGRESS") {
            if (scenario_.flag(group, "length-zero", false))
                length = 0;
            if (scenario_.flag(group, "total-zero", false))
                total = 0;
        }
        reply.out = {{"TransferStatus", status},
                     {"TransferLength", std::to_string(length)},
                     {"TransferTotal", std::to_string(total)}};
        // Fetched only now, and the answer tells how that went.
        if (transfer.fetch_at_end && fetch == nullptr && !transfer.source.empty()) {
            // The values set just above are provisional in this case: report_fetch makes
            // action_invoked_cb() replace them once the fetch has ended.
            reply.fetch_first = &transfer;
            reply.report_fetch = true;
        }
    }
    apply_common(group, reply);
    // Questions count from 1 here, index from 0. With fault-from = 3, indexes 0 and 1 have the
    // fault withdrawn and index 2 keeps it; the default of 1 withdraws nothing.
    if (reply.fault && static_cast<gint64>(index) + 1 < scenario_.number(group, "fault-from", 1))
        reply.fault = false;
    // Overrides fault-from when present: a list of 2 and 4 makes just the second and fourth
    // answers faults. fault-code is still needed beside it, since apply_common() sets the code and
    // description only when that is not 0.
    const auto faulty = scenario_.list(group, "fault-answers");
    if (!faulty.empty())
        reply.fault =
            std::find(faulty.begin(), faulty.end(), std::to_string(index + 1)) != faulty.end();
    return reply;
}

// The handlers get no user data and keep no state, so their ids need not be kept and the service
// may outlive any ContentDirectory.
void serve_connection_manager(GUPnPService *service)
{
    for (const char *name : CM_ACTIONS) {
        const std::string signal = std::string("action-invoked::") + name;
        g_signal_connect(service, signal.c_str(), G_CALLBACK(connection_manager_action_cb),
                         nullptr);
    }
    g_signal_connect(service, "query-variable", G_CALLBACK(connection_manager_query_cb), nullptr);
}
