// The event lines on standard output: "|" separated, or JSON Lines.
#pragma once

// One change of a state variable; any field may be missing (nullptr).
struct Event {
    const char *time;
    const char *udn;
    const char *device;
    const char *service_id;
    const char *service_type;
    const char *variable;
    const char *value;
};

// Writes the event as one line, in the format the command line chose.
void write_event(const Event &event);
