// Paths as text: the tools and the emulator keep every path as UTF-8 text (what the command line,
// the scene files and the messages carry) and turn it into a file-system path only here. On Linux
// the bytes are the path; on Windows the text is converted to the wide characters of the
// file-system calls, so folders with any name work.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace torvi::tools {

// The file-system path of UTF-8 text, and the UTF-8 text of a path, with forward slashes on every
// platform (Windows takes them too), so that the tools report a path alike everywhere.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8Path(const std::filesystem::path& path);

// A path as the host hands it to a plug-in, which opens it with the C library's narrow fopen().
// On Windows that is the system's code page, with backslashes; where the name has characters the
// code page lacks, it is the file's short (8.3) name instead, which opens the same file.
std::string pluginFilePath(const std::filesystem::path& path);

#ifdef _WIN32
std::wstring wideFromUtf8(std::string_view text);
std::string utf8FromWide(std::wstring_view text);
#endif

}  // namespace torvi::tools
