// SPDX-License-Identifier: GPL-2.0-or-later
// What the XML parser says about the documents devices send.
#pragma once

// From here on the parser's complaints reach standard error with their
// control characters escaped: they quote the document's raw bytes.
void escape_parser_complaints();
