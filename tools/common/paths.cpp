/*
 * Converts paths between UTF-8 text, file-system paths and the narrow form a plug-in opens. On
 * Windows the conversions pass through wide strings, and pluginFilePath tries the code page, then
 * the short name, then plain UTF-8. Elsewhere the bytes pass unchanged.
 */
#include "tools/common/paths.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace torvi::tools {

#ifdef _WIN32
std::wstring wideFromUtf8(std::string_view text) {
  // The Windows call treats a length of 0 as an error, so empty text returns early.
  if (text.empty()) return {};
  const int size = int(text.size());
  // The first call only measures and the second fills. As the length is passed explicitly, no
  // terminator is counted or written.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(size_t(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = int(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(wideFromUtf8(text));
}

std::string utf8Path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  for (wchar_t& c : text)
    if (c == L'\\') c = L'/';
  return utf8FromWide(text);
}

namespace {

// The text in the system's code page, when every character has a code there.
bool inCodePage(const std::wstring& wide, std::string& narrow) {
  BOOL lost = FALSE;
  const int size = int(wide.size());
  // Without WC_NO_BEST_FIT_CHARS, Windows could swap in a similar character without setting lost,
  // and the result would name another file.
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr,
                                         0, nullptr, &lost);
  if (length <= 0 || lost) return false;
  narrow.assign(size_t(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, narrow.data(), length,
                      nullptr, &lost);
  return !lost;
}

}  // namespace

std::string pluginFilePath(const std::filesystem::path& path) {
  // Normalizing also turns forward slashes into backslashes on Windows.
  const std::wstring wide = path.lexically_normal().native();
  std::string narrow;
  if (wide.empty() || inCodePage(wide, narrow)) return narrow;
  // The measured length includes the terminator, but a successful second call returns the count
  // without it. Hence written < length below means that the name fitted; 0 means failure, for
  // instance when the file does not exist.
  const DWORD length = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (length > 0) {
    std::vector<wchar_t> shortName(length);
    const DWORD written = GetShortPathNameW(wide.c_str(), shortName.data(), length);
    if (written > 0 && written < length &&
        inCodePage(std::wstring(shortName.data(), written), narrow))
      return narrow;
  }
  // Neither form can be written in the code page: the plug-in finds no file, as in the host.
  return utf8FromWide(wide);
}
#else
std::filesystem::path pathFromUtf8(std::string_view text) { return std::filesystem::path(text); }

std::string utf8Path(const std::filesystem::path& path) { return path.native(); }

std::string pluginFilePath(const std::filesystem::path& path) { return path.native(); }
#endif

}  // namespace torvi::tools
