// SPDX-License-Identifier: GPL-2.0-or-later
// The answer an event message gets, by the UPnP eventing standard.
#include "notify-answer.h"

#include <libsoup/soup.h>

guint answer_of(const std::string &live, const ReceivedRequest &request)
{
    if (request.nt != "upnp:event" || request.nts != "upnp:propchange")
        return SOUP_STATUS_BAD_REQUEST;
    if (!request.sid || live.empty() || live != *request.sid)
        return SOUP_STATUS_PRECONDITION_FAILED;
    if (!request.properties)
        return SOUP_STATUS_BAD_REQUEST;
    return SOUP_STATUS_OK;
}
