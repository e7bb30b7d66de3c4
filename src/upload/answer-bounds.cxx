// SPDX-License-Identifier: GPL-2.0-or-later
// How much of a MediaServer's answer the tool reads, and for how long.
#include "answer-bounds.h"

#include "bounded-fetch.h"

#include "error-report.h"

#include <glib/gi18n.h>

// Wraps the common bounded fetch for SOAP answers and turns its limit failures into errors of this
// domain. A caller starts with read_bounded_answer_async and, in the callback, calls
// read_bounded_answer_finish, which yields either the body or an error. That error carries an
// AnswerBound as its code and the finished sentence as its message, so the reporting functions
// need nothing but the GError.
G_DEFINE_QUARK(answer - bound - error - quark, answer_bound_error)

guint answer_deadline_seconds()
{
    // Accepted only as a decimal number from 1 to 4294967, so that the seconds times 1000 still
    // fit a guint; "0", "5s" or a larger number falls back to 60.
    const char *hook = g_getenv(ANSWER_SECONDS_VARIABLE);
    guint64 seconds = 0;
    if (hook != nullptr &&
        g_ascii_string_to_unsigned(hook, 10, 1, G_MAXUINT / 1000, &seconds, nullptr))
        return static_cast<guint>(seconds);
    return ANSWER_MAX_SECONDS;
}

// A file wins over a container when both are set; deadline_seconds is used only for TIME.
std::string bound_passed_text(AnswerBound bound, const char *action, const AnswerSubject &subject,
                              guint deadline_seconds)
{
    g_autofree char *text = nullptr;
    const char *file = subject.file.c_str();
    const char *container = subject.container.c_str();
    if (bound == AnswerBound::SIZE) {
        const auto mib = static_cast<guint>(ANSWER_MAX_MIB);
        if (!subject.file.empty())
            text = g_strdup_printf(_("The MediaServer's answer to %s for '%s' exceeds %u MiB"),
                                   action, file, mib);
        else if (!subject.container.empty())
            text = g_strdup_printf(
                _("The MediaServer's answer to %s for container '%s' exceeds %u MiB"), action,
                container, mib);
        else
            text = g_strdup_printf(_("The MediaServer's answer to %s exceeds %u MiB"), action, mib);
    } else {
        if (!subject.file.empty())
            text =
                g_strdup_printf(_("The MediaServer's answer to %s for '%s' took longer than %u s"),
                                action, file, deadline_seconds);
        else if (!subject.container.empty())
            text = g_strdup_printf(
                _("The MediaServer's answer to %s for container '%s' took longer than %u s"),
                action, container, deadline_seconds);
        else
            text = g_strdup_printf(_("The MediaServer's answer to %s took longer than %u s"),
                                   action, deadline_seconds);
    }
    return text;
}

const char *bound_passed_word(const GError *error)
{
    // Codes of other domains can have the same numbers, so the domain is checked before the code
    // is read.
    if (error == nullptr || error->domain != ANSWER_BOUND_ERROR)
        return nullptr;
    return error->code == static_cast<gint>(AnswerBound::SIZE) ? _("answer too large")
                                                               : _("answer too slow");
}

bool report_bound_passed(const GError *error)
{
    if (bound_passed_word(error) == nullptr)
        return false;
    // A file name in the message may hold a percent sign, so the message is an argument and never
    // the format.
    report_error("%s", error->message);
    return true;
}

void read_bounded_answer_async(SoupSession *session, SoupMessage *message,
                               GCancellable *cancellable, GAsyncReadyCallback callback,
                               gpointer data)
{
    // A SOAP fault comes with HTTP status 500 and its details in the body, so the body is wanted
    // whatever the status.
    bounded_fetch_async(session, message,
                        {.max_bytes = ANSWER_MAX_BYTES,
                         .deadline_seconds = answer_deadline_seconds(),
                         .success_only = false},
                        cancellable, callback, data);
}

GBytes *read_bounded_answer_finish(GAsyncResult *result, const char *action,
                                   const AnswerSubject &subject, GError **error)
{
    // Kept locally so that its code can be read even when the caller passed a null error.
    GError *failed = nullptr;
    GBytes *body = bounded_fetch_finish(result, &failed);
    if (body != nullptr)
        return body;
    if (beyond_bounds(failed)) {
        const AnswerBound bound =
            failed->code == int(FetchFailure::TOO_LARGE) ? AnswerBound::SIZE : AnswerBound::TIME;
        // The deadline is looked up again here, so the variable must stay the same from request to
        // answer for the sentence to name the right one.
        const std::string text =
            bound_passed_text(bound, action, subject, answer_deadline_seconds());
        // g_set_error_literal needs an empty error to fill; bound and text were taken before this
        // one is freed.
        g_clear_error(&failed);
        g_set_error_literal(&failed, ANSWER_BOUND_ERROR, static_cast<gint>(bound), text.c_str());
    }
    // Gives the error to the caller, or frees it when error is null. Failures other than a bound
    // passed arrive unchanged.
    g_propagate_error(error, failed);
    return nullptr;
}
