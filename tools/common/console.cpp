/*
 * Reads the command line and tests stderr through the Windows API or its POSIX counterpart,
 * whichever the build has.
 */
#include "tools/common/console.h"

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include "tools/common/paths.h"
#else
#include <unistd.h>
#endif

namespace torvi::tools {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // On failure control falls through to the plain argv below.
  if (wide) {
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(torvi::tools::utf8FromWide(wide[i]));
    // The strings and their array are one block, freed once after all are copied.
    LocalFree(wide);
    // The console shows the UTF-8 the tools write.
    SetConsoleOutputCP(CP_UTF8);
    return arguments;
  }
#endif
  return std::vector<std::string>(argv, argv + argc);
}

bool stderrIsTerminal() {
#ifdef _WIN32
  return ::_isatty(2) != 0;
#else
  return ::isatty(2) != 0;
#endif
}

}  // namespace torvi::tools
