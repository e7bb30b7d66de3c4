// SPDX-License-Identifier: GPL-2.0-or-later
// The event lines: "|" separated, or JSON Lines.
#include "output.h"

#include <cstring>
#include <string>

#include <json-glib/json-glib.h>

#include "terminal-text.h"
#include "text.h"

namespace {

}  // namespace

// NAME[InstanceID=N,attr=value,...] for a variable of an expanded LastChange.
std::string printed_variable(const Event &event)
{
    std::string text = or_empty(event.variable);
    if (event.instance_id == nullptr)
        return text;
    text += "[InstanceID=";
    text += event.instance_id;
    if (event.attributes != nullptr) {
        for (const auto &[name, value] : *event.attributes)
            text += "," + name + "=" + value;
    }
    return text + "]";
}

namespace {

// Bytes as they came: g_print would recode the line to the locale's charset
// and turn every non-ASCII character of a value into "?" under a non-UTF-8
// (e.g. the C) locale. Only a terminal gets its control characters escaped.
std::string format_text_line(const Event &event, bool terminal)
{
    std::string line = std::string(or_empty(event.time)) + "|" + or_empty(event.udn) + "|" +
                       or_empty(event.service_id) + "|" + printed_variable(event) + "|" +
                       or_empty(event.value);
    return (terminal ? multi_line_text(line) : line) + "\n";
}

// JSON holds only valid UTF-8: invalid bytes become U+FFFD.
void add_member(JsonBuilder *builder, const char *key, const char *text)
{
    json_builder_set_member_name(builder, key);
    if (text == nullptr) {
        json_builder_add_null_value(builder);
        return;
    }
    g_autofree char *valid = g_utf8_make_valid(text, -1);
    json_builder_add_string_value(builder, valid);
}

void add_attributes(JsonBuilder *builder, const Event &event)
{
    json_builder_set_member_name(builder, "attributes");
    json_builder_begin_object(builder);
    if (event.attributes != nullptr) {
        for (const auto &[name, value] : *event.attributes)
            add_member(builder, name.c_str(), value.c_str());
    }
    json_builder_end_object(builder);
}

std::string format_json_line(const Event &event, bool terminal)
{
    g_autoptr(JsonBuilder) builder = json_builder_new();
    json_builder_begin_object(builder);
    add_member(builder, "time", event.time);
    add_member(builder, "udn", event.udn);
    add_member(builder, "device", event.device);
    add_member(builder, "service_id", event.service_id);
    add_member(builder, "service_type", event.service_type);
    add_member(builder, "variable", event.variable);
    add_member(builder, "value", event.value);
    if (event.interface != nullptr)
        add_member(builder, "interface", event.interface);
    if (event.address != nullptr)
        add_member(builder, "address", event.address);
    if (event.instance_id != nullptr) {
        add_member(builder, "instance_id", event.instance_id);
        add_attributes(builder, event);
    }
    // What a replacement character stood for, byte for byte.
    if ((event.value != nullptr) && !g_utf8_validate(event.value, -1, nullptr)) {
        g_autofree char *exact = g_base64_encode(reinterpret_cast<const guchar *>(event.value),
                                                 std::strlen(event.value));
        add_member(builder, "value_base64", exact);
    }
    json_builder_end_object(builder);

    g_autoptr(JsonNode) root = json_builder_get_root(builder);
    g_autoptr(JsonGenerator) generator = json_generator_new();
    json_generator_set_root(generator, root);
    g_autofree char *object = json_generator_to_data(generator, nullptr);
    return (terminal ? terminal_json(object) : std::string(object)) + "\n";
}

}  // namespace

std::string format_event_line(const Event &event, const LineFormat &format)
{
    return format.json ? format_json_line(event, format.terminal)
                       : format_text_line(event, format.terminal);
}
