// torvi-servers: loads a module file as the host does (descriptor checks, start-up) and lists its
// server table, row by row, in the order the host sees it. Exit status 1 when the host would
// refuse the module.
#include <cstdio>
#include <exception>
#include <string>

#include "hostsim/hostsim.h"

int main(int argc, char** argv) {
  if (argc > 2 ||
      (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
    std::fprintf(stderr,
                 "usage: torvi-servers [MODULE]\n"
                 "Loads MODULE (default: the module built beside this program) as the host does\n"
                 "and lists its servers: class and name.\n");
    return argc > 2 ? 2 : 0;
  }
  try {
    const std::string path = argc == 2 ? argv[1] : hostsim::defaultModulePath();
    hostsim::Module module(path);
    const auto servers = module.servers();
    std::printf("%s: %zu servers\n", module.path().c_str(), servers.size());
    for (const auto& [className, name] : servers) {
      std::printf("  %-22s %s\n", className.c_str(), name.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "torvi-servers: %s\n", error.what());
    return 1;
  }
  return 0;
}
