// SPDX-License-Identifier: GPL-2.0-or-later
#include "fixture-scenario.h"

// Wraps a key file and answers typed lookups, turning a missing group or key into a fallback, an
// empty optional or an empty list. The key file exists from construction, so lookups work even
// when nothing was loaded. Callers pick a group with group_for, then pass its name to the lookups.
Scenario::Scenario() : file_(g_key_file_new()) {}

bool Scenario::load(const char *path, GError **error)
{
    if (path == nullptr)
        return true;
    return g_key_file_load_from_file(file_.get(), path, G_KEY_FILE_NONE, error) != 0;
}

// Call 3 of Browse gives "Browse.3" if that group exists, else "Browse", which may itself be
// absent. The numbered group replaces the plain one entirely: the lookups do not fall back from
// one to the other.
std::string Scenario::group_for(const char *action, guint ordinal) const
{
    g_autofree char *specific = g_strdup_printf("%s.%u", action, ordinal);
    if (g_key_file_has_group(file_.get(), specific))
        return specific;
    return action;
}

bool Scenario::has_group(const std::string &group) const
{
    return g_key_file_has_group(file_.get(), group.c_str()) != 0;
}

std::optional<std::string> Scenario::text(const std::string &group, const char *key) const
{
    g_autofree char *value = g_key_file_get_string(file_.get(), group.c_str(), key, nullptr);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

gint64 Scenario::number(const std::string &group, const char *key, gint64 fallback) const
{
    // The error decides, because a failed lookup returns 0, which is also a valid value. A value
    // that does not parse gives the fallback too.
    g_autoptr(GError) error = nullptr;
    const gint64 value = g_key_file_get_int64(file_.get(), group.c_str(), key, &error);
    return error == nullptr ? value : fallback;
}

bool Scenario::flag(const std::string &group, const char *key, bool fallback) const
{
    g_autoptr(GError) error = nullptr;
    const gboolean value = g_key_file_get_boolean(file_.get(), group.c_str(), key, &error);
    return error == nullptr ? value != FALSE : fallback;
}

std::vector<std::string> Scenario::list(const std::string &group, const char *key) const
{
    g_auto(GStrv) values =
        g_key_file_get_string_list(file_.get(), group.c_str(), key, nullptr, nullptr);
    std::vector<std::string> out;
    for (char **value = values; value != nullptr && *value != nullptr; ++value)
        out.emplace_back(*value);
    return out;
}

std::string substitute(std::string text, const char *placeholder, const std::string &value)
{
    const std::string needle = placeholder;
    // The search resumes after the inserted value, so a value containing the placeholder is not
    // expanded again. With 12 for @N@, "a@N@b@N@" becomes "a12b@N@" and the search goes on at
    // index 3. The placeholder must not be empty, as it would match without end.
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + value.size()))
        text.replace(at, needle.size(), value);
    return text;
}
