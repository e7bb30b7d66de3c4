// A hint for the user when the container the tool chose itself takes no items.
#pragma once

// The title of the container that the automatic choice took.
void note_automatic_choice(const char *title);

// After CreateObject failed: once per run, and only when the container was
// the automatic choice, tells the user how to find one that works.
void hint_after_refusal();
