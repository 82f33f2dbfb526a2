/*
 * Turns names, numbers and lists into text for messages and back. Both escaping forms share one
 * routine that goes byte by byte, with a flag choosing between plain and quoted style.
 */
#include "tools/common/text.h"

#include <charconv>
#include <system_error>

namespace torvi::tools {
namespace {

enum class Escapes { kOneLine, kQuoted };

// Appends text with its control characters escaped: \n, \r and \t by name, others as \xHH (one
// line) or \u00XX (quoted, as in JSON, where a quote is \" too).
void appendEscaped(std::string& out, std::string_view text, Escapes escapes) {
  static const char* const kHex = "0123456789abcdef";
  const bool quoted = escapes == Escapes::kQuoted;
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up do not become negative and pass for control characters;
    // UTF-8 text goes through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' && quoted) {
      out += "\\\"";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += quoted ? "\\u00" : "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, Escapes::kOneLine);
  return out;
}

std::string quotedName(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuotedName(out, text);
  return out;
}

void appendQuotedName(std::string& out, std::string_view text) {
  out += '"';
  appendEscaped(out, text, Escapes::kQuoted);
  out += '"';
}

std::string formatNumber(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "nan";
  return std::string(buffer, end);
}

// Kept apart from the double form: 0.1f gives "0.1" here, but widened to double it would give
// "0.10000000149011612".
std::string formatNumber(float value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "nan";
  return std::string(buffer, end);
}

// Empty names are kept: "a,,b" gives three names, and "a," gives "a" and an empty one.
std::vector<std::string> splitNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    names.push_back(text.substr(start, comma - start));
  names.push_back(text.substr(start));
  return names;
}

}  // namespace torvi::tools
