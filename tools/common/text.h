// Text as the tools' messages show it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvi::tools {

// The text with its control characters escaped (a newline as \n, others as \xHH), so that a
// message naming a file, an object or a stretch of a file stays one line whatever they hold.
std::string oneLine(std::string_view text);

// A name or text in double quotes, so that a message naming it stays one line and shows where
// the name ends: a quote in it as \", control characters as in JSON (\n, \t, \u0007). A backslash
// stays as typed, as in a Windows path.
std::string quotedName(std::string_view text);
// The same, appended to `out`.
void appendQuotedName(std::string& out, std::string_view text);

// Shortest text that reads back as the same double (or float).
std::string formatNumber(double value);
std::string formatNumber(float value);

// NAME,NAME,... as the names between the commas (an empty text is one empty name).
std::vector<std::string> splitNames(const std::string& text);

}  // namespace torvi::tools
