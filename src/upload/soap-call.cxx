// SPDX-License-Identifier: GPL-2.0-or-later
// The actions sent to the target's ContentDirectory: the SOAP request
// written here, sent on the context's session, its answer read within the
// answer bounds and parsed here.
#include "soap-call.h"

#include "owned.h"
#include "peer-url.h"
#include "pending-calls.h"
#include "xml-owned.h"

#include <glib/gi18n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {

// Written into requests only: answers are matched by element name alone, so their namespace is not
// checked.
constexpr char ENVELOPE_NS[] = "http://schemas.xmlsoap.org/soap/envelope/";

// libxml2 keeps the namespace prefix out of node->name, so "s:Envelope" and "SOAP-ENV:Envelope"
// both match "Envelope". The comparison is case-sensitive.
bool named(const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The first element child of that name (any name for nullptr).
xmlNode *child(const xmlNode *parent, const char *name)
{
    // A missing parent gives a missing child, so lookups can be nested, as in set_fault, without a
    // test at each level.
    if (parent == nullptr)
        return nullptr;
    for (xmlNode *node = parent->children; node != nullptr; node = node->next)
        if (node->type == XML_ELEMENT_NODE && (name == nullptr || named(node, name)))
            return node;
    return nullptr;
}

// The text of the node and everything below it; a missing node and an empty one both give "".
std::string text_of(const xmlNode *node)
{
    if (node == nullptr)
        return {};
    OwnedXmlText text(xmlNodeGetContent(node));
    return text != nullptr ? reinterpret_cast<const char *>(text.get()) : "";
}

// The UPnP error inside a SOAP fault, as GUPnP reports one.
void set_fault(const xmlNode *fault, GError **error)
{
    const xmlNode *upnp_error = child(child(fault, "detail"), "UPnPError");
    const std::string code = text_of(child(upnp_error, "errorCode"));
    const std::string description = text_of(child(upnp_error, "errorDescription"));
    // Stays 0 when errorCode is missing, not a number, or above G_MAXINT, as the parse then leaves
    // it alone: "701" gives 701, "abc" gives 0. The upper bound keeps the cast to gint exact.
    guint64 number = 0;
    g_ascii_string_to_unsigned(code.c_str(), 10, 0, G_MAXINT, &number, nullptr);
    g_set_error_literal(error, GUPNP_CONTROL_ERROR, static_cast<gint>(number), description.c_str());
}

void set_invalid(GError **error, const char *text)
{
    g_set_error_literal(error, GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_INVALID_RESPONSE, text);
}

// The body is parsed before the status is looked at, since a SOAP fault usually arrives with
// status 500. So a 500 with a fault of errorCode 701 ends as control error 701, a 500 with an HTML
// page as GUPNP_SERVER_ERROR_OTHER with the reason phrase, and a 200 with that page as the parse
// error. A well-formed answer under a failing status is dropped.
std::unique_ptr<SoapAnswer> answer_of(SoupMessage *message, GBytes *body, GError **error)
{
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(body, &size));
    g_autoptr(GError) parse_error = nullptr;
    std::unique_ptr<SoapAnswer> answer = soap_answer_from_body(data, size, &parse_error);
    const guint status = soup_message_get_status(message);
    // A fault says more than the status that comes with it.
    if (parse_error != nullptr && parse_error->domain == GUPNP_CONTROL_ERROR) {
        g_propagate_error(error, g_steal_pointer(&parse_error));
        return nullptr;
    }
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
        // The server may send no reason phrase, or an empty one; libsoup's own phrase for the
        // status then stands in, so that the error has a text.
        const char *reason = soup_message_get_reason_phrase(message);
        g_set_error_literal(error, GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_OTHER,
                            reason != nullptr && *reason != '\0' ? reason
                                                                 : soup_status_get_phrase(status));
        return nullptr;
    }
    // soap_answer_from_body sets its error whenever it returns nullptr, so there is one to hand
    // over here.
    if (answer == nullptr)
        g_propagate_error(error, g_steal_pointer(&parse_error));
    return answer;
}

SoupMessage *request_for(GUPnPServiceProxy *proxy, const char *action,
                         const SoapArguments &arguments)
{
    auto *info = GUPNP_SERVICE_INFO(proxy);
    g_autofree char *control_url = gupnp_service_info_get_control_url(info);
    const char *service_type = gupnp_service_info_get_service_type(info);
    const std::string url = url_on_interface(
        control_url != nullptr ? control_url : "",
        gssdp_client_get_interface(GSSDP_CLIENT(gupnp_service_info_get_context(info))));
    SoupMessage *message = soup_message_new(SOUP_METHOD_POST, url.c_str());
    // libsoup makes no message from a URL it cannot parse or that has no host; send_action turns
    // this into GUPNP_SERVER_ERROR_INVALID_URL.
    if (message == nullptr)
        return nullptr;
    SoupMessageHeaders *headers = soup_message_get_request_headers(message);
    // The double quotes are part of the header's value: "service type#action".
    g_autofree char *soap_action = g_strdup_printf("\"%s#%s\"", service_type, action);
    soup_message_headers_append(headers, "SOAPAction", soap_action);
    const std::string envelope = soap_envelope(service_type, action, arguments);
    // g_bytes_new copies the envelope, which goes away on return while the message is still to be
    // sent.
    g_autoptr(GBytes) body = g_bytes_new(envelope.data(), envelope.size());
    soup_message_set_request_body_from_bytes(message, "text/xml; charset=\"utf-8\"", body);
    return message;
}

// What the completion of one call carries: its message and the caller's
// completion, which is not run when the caller cancelled the call.
struct ActionCall {
    // Empty when no request could be made, which is how answered_cb knows whose result it has been
    // given.
    Owned<SoupMessage> message;
    std::string action;
    AnswerSubject subject;
    ActionDone done;
};

// Takes back the ActionCall that send_action allocated, so it is freed on every path out. The
// result comes from the bounded read, or, without a message, from the task that carries the
// invalid URL error.
void answered_cb(GObject *, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<ActionCall> call(static_cast<ActionCall *>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) body = nullptr;
    if (call->message)
        body = read_bounded_answer_finish(result, call->action.c_str(), call->subject, &error);
    else
        g_task_propagate_pointer(G_TASK(result), &error);
    if (cancelled(error))
        return;
    std::unique_ptr<SoapAnswer> answer;
    if (body != nullptr)
        answer = answer_of(call->message.get(), body, &error);
    // Either the answer or the error is set. Both are freed once done returns, so a completion has
    // to copy what it wants to keep.
    call->done(answer.get(), &error);
}

}  // namespace

// The pointer is into values and lasts only as long as they do. An argument present but empty
// gives "", not nullptr.
const char *SoapAnswer::value(const char *name) const
{
    for (const auto &[key, text] : values)
        if (key == name)
            return text.c_str();
    return nullptr;
}

// The service type and the values are escaped, while the action and the argument names go in as
// they are and must be valid XML names. The argument X with the value 1<2 becomes <X>1&lt;2</X>.
// Arguments keep the caller's order.
std::string soap_envelope(const char *service_type, const char *action,
                          const SoapArguments &arguments)
{
    g_autofree char *type = g_markup_escape_text(service_type != nullptr ? service_type : "", -1);
    std::string envelope = std::string("<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"") +
                           ENVELOPE_NS +
                           "\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                           "<s:Body><u:" +
                           action + " xmlns:u=\"" + type + "\">";
    for (const auto &[name, value] : arguments) {
        g_autofree char *escaped = g_markup_escape_text(value.c_str(), -1);
        envelope += "<" + name + ">" + escaped + "</" + name + ">";
    }
    envelope += std::string("</u:") + action + "></s:Body></s:Envelope>\n";
    return envelope;
}

std::unique_ptr<SoapAnswer> soap_answer_from_body(const char *body, gsize size, GError **error)
{
    // xmlReadMemory takes the size as an int; a larger one would not survive the cast below.
    if (size > static_cast<gsize>(G_MAXINT)) {
        set_invalid(error, _("the MediaServer's answer is too large"));
        return nullptr;
    }
    // No network, no entities expanded; blank text between the elements
    // costs no memory.
    OwnedXmlDoc doc(xmlReadMemory(body, static_cast<int>(size), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                                      XML_PARSE_NOWARNING));
    const xmlNode *envelope = doc != nullptr ? xmlDocGetRootElement(doc.get()) : nullptr;
    const xmlNode *soap_body =
        envelope != nullptr && named(envelope, "Envelope") ? child(envelope, "Body") : nullptr;
    // Malformed XML, a root other than Envelope and an Envelope without Body all end here.
    if (soap_body == nullptr) {
        set_invalid(error, _("the MediaServer's answer is no SOAP message"));
        return nullptr;
    }
    // The first element in the Body is taken as the response whatever its name; it is not compared
    // with the action sent.
    const xmlNode *response = child(soap_body, nullptr);
    if (response != nullptr && named(response, "Fault")) {
        set_fault(response, error);
        return nullptr;
    }
    // Only a Body without any element counts as empty; a response element without children gives
    // an answer with no values.
    if (response == nullptr) {
        set_invalid(error, _("the MediaServer's answer is empty"));
        return nullptr;
    }
    // Names and texts are copied out, so the answer outlives the document. Repeated names are all
    // kept, in order, and value() finds the first.
    auto answer = std::make_unique<SoapAnswer>();
    for (const xmlNode *node = response->children; node != nullptr; node = node->next)
        if (node->type == XML_ELEMENT_NODE)
            answer->values.emplace_back(reinterpret_cast<const char *>(node->name), text_of(node));
    return answer;
}

// Failures, too, reach the caller through done: a bad control URL is reported by a task that
// completes from the main loop, not from within this call.
void send_action(GUPnPServiceProxy *proxy, const char *action, const SoapArguments &arguments,
                 AnswerSubject subject, GCancellable *cancellable, ActionDone done)
{
    Owned<SoupMessage> message(request_for(proxy, action, arguments));
    // Owned by answered_cb from here on, so both branches below must lead to it exactly once. The
    // action's name is copied, as the caller's string need not last until the answer.
    auto *call = new ActionCall{nullptr, action, std::move(subject), std::move(done)};
    if (!message) {
        g_task_report_new_error(nullptr, answered_cb, call, nullptr, GUPNP_SERVER_ERROR,
                                GUPNP_SERVER_ERROR_INVALID_URL,
                                _("the MediaServer's control URL is not valid"));
        return;
    }
    // A second reference for the completion, which reads the status and reason phrase from the
    // message; the local one is dropped on return.
    call->message.reset(SOUP_MESSAGE(g_object_ref(message.get())));
    GUPnPContext *context = gupnp_service_info_get_context(GUPNP_SERVICE_INFO(proxy));
    read_bounded_answer_async(gupnp_context_get_session(context), message.get(), cancellable,
                              answered_cb, call);
}
