// The pages the tools write (torvi-run's preview, torvi-check's bind report): single HTML files
// that hold their code, style and data, so that they open from the disk with nothing beside them.
// The code and style are bundled from pages/ when the tools are built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace torvi::tools::pages {

// The bundles, generated from pages/ by pages/build.mjs.
std::string_view previewScript();
std::string_view previewStyle();
std::string_view reportScript();
std::string_view reportStyle();
// Each one's hash for the page's Content-Security-Policy, quoted: 'sha256-...'.
std::string_view previewScriptHash();
std::string_view previewStyleHash();
std::string_view reportScriptHash();
std::string_view reportStyleHash();

// The page up to its data: the doctype, a policy that lets the page run only its own code and
// style and fetch nothing, a fixed title (the page sets its own from its data) and the style.
// Nothing from a scene goes into it.
std::string head(std::string_view title, std::string_view style, std::string_view styleHash,
                 std::string_view scriptHash);
// The page's code, as a <script> element; what follows it is read by the code once the page is
// loaded (the page draws its first frame before).
std::string scriptElement(std::string_view script);
// The end of the page.
inline constexpr std::string_view kEnd = "</body>\n</html>\n";

// A <script> element of JSON that the browser does not run. The text is JSON with '<', '>' and
// '&' written as \u escapes, so that no name in it can end the element or start markup.
std::string jsonElement(std::string_view id, const nlohmann::json& value);
std::string scriptJson(const nlohmann::json& value);

// The opening and closing of an element of base64 data.
std::string base64Open(std::string_view id);
inline constexpr std::string_view kBase64Close = "</script>\n";

// Encodes bytes as base64 in pieces: the last one or two bytes of a piece wait for the next
// one, so the pieces' encodings put end to end are the encoding of all the bytes.
class Base64 {
 public:
  // Appends the encoding of these bytes (as far as it is known) to `out`.
  void add(const void* data, size_t size, std::string& out);
  // Appends the rest, with padding.
  void finish(std::string& out);
  // The length of the encoding of `bytes` bytes.
  static uint64_t encodedSize(uint64_t bytes) { return (bytes + 2) / 3 * 4; }

 private:
  unsigned char carry_[2] = {0, 0};
  size_t carried_ = 0;
};

}  // namespace torvi::tools::pages
