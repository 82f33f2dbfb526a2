#include "tools/common/page.h"

namespace torvi::tools::pages {

std::string head(std::string_view title, std::string_view style, std::string_view styleHash,
                 std::string_view scriptHash) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // Only the page's own script and style run (by their hashes: no other inline code, no event
  // handler in markup), and it asks for nothing outside itself, not even an icon.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src ";
  out += scriptHash;
  out += "; style-src ";
  out += styleHash;
  out += "; img-src data:\">\n<link rel=\"icon\" href=\"data:,\">\n<title>";
  out += title;
  out += "</title>\n<style>\n";
  out += style;
  out += "\n</style>\n</head>\n<body>\n";
  return out;
}

std::string scriptElement(std::string_view script) {
  std::string out = "<script>\n";
  out += script;
  out += "\n</script>\n";
  return out;
}

std::string scriptJson(const nlohmann::json& value) {
  // Invalid UTF-8 in a name is replaced rather than refused: the page shows it as U+FFFD.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // These occur only inside JSON strings, where the escapes read back as the same characters.
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  return out;
}

std::string jsonElement(std::string_view id, const nlohmann::json& value) {
  std::string out = "<script type=\"application/json\" id=\"";
  out += id;
  out += "\">";
  out += scriptJson(value);
  out += "</script>\n";
  return out;
}

std::string base64Open(std::string_view id) {
  std::string out = "<script type=\"application/octet-stream\" id=\"";
  out += id;
  out += "\">";
  return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void encode3(const unsigned char* in, char* out) {
  out[0] = kAlphabet[in[0] >> 2];
  out[1] = kAlphabet[((in[0] & 3) << 4) | (in[1] >> 4)];
  out[2] = kAlphabet[((in[1] & 15) << 2) | (in[2] >> 6)];
  out[3] = kAlphabet[in[2] & 63];
}

}  // namespace

void Base64::add(const void* data, size_t size, std::string& out) {
  auto bytes = static_cast<const unsigned char*>(data);
  unsigned char group[3];
  while (carried_ > 0 && carried_ < 3 && size > 0) {
    if (carried_ == 2) {
      group[0] = carry_[0];
      group[1] = carry_[1];
      group[2] = *bytes++;
      --size;
      char encoded[4];
      encode3(group, encoded);
      out.append(encoded, 4);
      carried_ = 0;
    } else {
      carry_[1] = *bytes++;
      --size;
      carried_ = 2;
    }
  }
  const size_t whole = size / 3;
  const size_t start = out.size();
  out.resize(start + whole * 4);
  char* at = out.data() + start;
  for (size_t i = 0; i < whole; ++i, bytes += 3, at += 4) encode3(bytes, at);
  size -= whole * 3;
  for (size_t i = 0; i < size; ++i) carry_[carried_++] = bytes[i];
}

void Base64::finish(std::string& out) {
  if (carried_ == 0) return;
  unsigned char group[3] = {carry_[0], carried_ == 2 ? carry_[1] : static_cast<unsigned char>(0),
                            0};
  char encoded[4];
  encode3(group, encoded);
  if (carried_ == 1) encoded[2] = '=';
  encoded[3] = '=';
  out.append(encoded, 4);
  carried_ = 0;
}

}  // namespace torvi::tools::pages
