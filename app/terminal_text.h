#pragma once

#include <string>
#include <string_view>

namespace vornquist {

// How a control character is shown: readable in a line of text, or as an escape of the JSON that
// carries it, so that the JSON still reads back to the same value.
enum class Escapes { text, json };

// Text made safe for a terminal. What a site or a provider wrote reaches the program's output inside
// log lines and messages, and it must not set the window title, clear the screen or move the cursor.
// Every C0 control character other than line feed and tab, DEL and every C1 control character
// (U+0080 to U+009F) is written as "\x" and its code in two lower-case hex digits ("\x1b" for ESC,
// "\x9b" for CSI), or for JSON as "\u001b"; bytes that are not UTF-8 become U+FFFD. Everything else,
// a backslash included, stays as it is.
std::string terminal_text(std::string_view text, Escapes escapes = Escapes::text);

}  // namespace vornquist
