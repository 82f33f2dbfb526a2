// The command line and the console as the tools see them on every platform: arguments as UTF-8
// text, and whether messages go to a terminal.
#pragma once

#include <string>
#include <vector>

namespace torvi::tools {

// The program's arguments, argv[0] first, as UTF-8. On Windows they are taken from the wide
// command line, since argv holds them in the system's code page, which cannot name every file.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Whether stderr is a terminal (or a console window), where a progress bar belongs.
bool stderrIsTerminal();

}  // namespace torvi::tools
