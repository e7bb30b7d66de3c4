// SPDX-License-Identifier: GPL-2.0-or-later
// The actions sent to the target's ContentDirectory: the SOAP request
// written here, sent on the context's session, its answer read within the
// answer bounds (answer-bounds.h) and parsed here, so that no answer costs
// more memory or time than those bounds allow.
#pragma once

#include "answer-bounds.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using SoapArguments = std::vector<std::pair<std::string, std::string>>;

// The out-arguments of an answer, by name, as text.
struct SoapAnswer {
    SoapArguments values;
    // The first value of that name, or nullptr when the answer has none.
    const char *value(const char *name) const;
};

// The answer (nullptr when the call failed) and the call's error, which
// the completion may fill with one of its own while it reads the answer;
// send_action frees it afterwards. A SOAP fault is a GUPNP_CONTROL_ERROR
// with the fault's code and description; a bound passed an
// ANSWER_BOUND_ERROR.
using ActionDone = std::function<void(const SoapAnswer *answer, GError **error)>;

// Sends the action with its in-arguments to the proxy's control URL and
// holds done for its answer; a call whose cancellable is cancelled ends
// without done (pending-calls.h).
void send_action(GUPnPServiceProxy *proxy, const char *action, const SoapArguments &arguments,
                 AnswerSubject subject, GCancellable *cancellable, ActionDone done);

// The request's envelope. Exposed for the unit tests.
std::string soap_envelope(const char *service_type, const char *action,
                          const SoapArguments &arguments);
// The answer read from a response body; nullptr with the error set when it
// is a fault or no SOAP answer at all. Exposed for the unit tests.
std::unique_ptr<SoapAnswer> soap_answer_from_body(const char *body, gsize size, GError **error);
