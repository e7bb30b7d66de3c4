// SPDX-License-Identifier: GPL-2.0-or-later
// How much of a MediaServer's answer the tool reads, and for how long.
//
// Every SOAP answer is read whole into memory before it is parsed, by the
// common bounded fetch: at most ANSWER_MAX_BYTES of it, and all of it
// within the deadline counted from the request. Past either the read ends
// with an ANSWER_BOUND_ERROR whose message is the whole sentence for the
// user.
#pragma once

#include <libsoup/soup.h>

#include <string>

constexpr gsize ANSWER_MAX_MIB = 16;
constexpr gsize ANSWER_MAX_BYTES = ANSWER_MAX_MIB * 1024 * 1024;
constexpr guint ANSWER_MAX_SECONDS = 60;

// The tests' hook: this variable, when it holds a number of 1 or more,
// replaces ANSWER_MAX_SECONDS (see HACKING.md).
constexpr char ANSWER_SECONDS_VARIABLE[] = "UPNP_UPLOAD_TEST_ANSWER_SECONDS";

enum class AnswerBound { SIZE, TIME };

#define ANSWER_BOUND_ERROR (answer_bound_error_quark())
GQuark answer_bound_error_quark();

// What a call is about, for its words: the file's shown name, or else the
// container it reads; both empty for neither.
struct AnswerSubject {
    std::string file;
    std::string container;
};

// The deadline of a whole answer, in seconds.
guint answer_deadline_seconds();

// "The MediaServer's answer to ACTION for 'FILE' exceeds 16 MiB" and the
// like: the sentence for an answer to action that passed the bound.
std::string bound_passed_text(AnswerBound bound, const char *action, const AnswerSubject &subject,
                              guint deadline_seconds);

// The short word for a progress line that ends on a bound passed
// ("answer too large"), or nullptr when error is of another kind.
const char *bound_passed_word(const GError *error);

// Reports error's message when it is a bound passed; whether it was.
bool report_bound_passed(const GError *error);

// Sends message on session and reads its whole body within the bounds
// (the common bounded fetch), until cancellable is cancelled; callback
// then gets a result for read_bounded_answer_finish. The message's status
// and headers are the caller's to look at afterwards.
void read_bounded_answer_async(SoupSession *session, SoupMessage *message,
                               GCancellable *cancellable, GAsyncReadyCallback callback,
                               gpointer data);
// The body, or nullptr with the error: a transport failure, or a bound
// passed (an ANSWER_BOUND_ERROR whose message names the action and its
// subject).
GBytes *read_bounded_answer_finish(GAsyncResult *result, const char *action,
                                   const AnswerSubject &subject, GError **error);
