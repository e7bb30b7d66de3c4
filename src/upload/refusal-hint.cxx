#include "refusal-hint.h"

#include "terminal-text.h"
#include "upload-state.h"

#include <optional>
#include <string>

namespace {

std::optional<std::string> chosen_title;
bool hinted;

} // namespace

void note_automatic_choice(const char *title)
{
    chosen_title = title != nullptr ? title : "";
}

void hint_after_refusal()
{
    if (!chosen_title || hinted)
        return;
    hinted = true;
    g_printerr("Hint: the server refused items in '%s'; list its folders with --list -u %s, "
               "or try -c DLNA.ORG_AnyContainer\n",
               terminal_text(chosen_title->c_str()).c_str(), terminal_text(target_udn).c_str());
}
