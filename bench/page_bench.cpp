// The preview page's benchmark: makes the generated rig at 65,536 skin points over 60 frames,
// writes its preview and its MDD with the real torvi-run, and has bench/page_bench.mjs time both
// pages in chromium; then the same at 1,048,576 points (the page's size and load time there).
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_rig.h"

namespace {

std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool system(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool preview(const torvi::bench::Rig& rig, const std::string& page, const std::string& mdd) {
  return system(quote(TORVI_RUN) + " " + quote(rig.scenePath.string()) + " --module " +
                quote(TORVI_MODULE) + " --no-progress --preview " + quote(page) +
                (mdd.empty() ? "" : " --mdd " + quote(mdd)));
}

}  // namespace

int main() {
  auto small = torvi::bench::makeRig(256, 256, 60);  // 65,536 skin points
  const std::string page = (small->directory / "preview.html").string();
  const std::string mdd = (small->directory / "mdd").string();
  if (!preview(*small, page, mdd)) return 1;
  std::fprintf(stderr, "1,048,576 points: running the rig for its preview...\n");
  auto large = torvi::bench::makeRig(1024, 1024, 60);
  const std::string largePage = (large->directory / "preview.html").string();
  if (!preview(*large, largePage, "")) return 1;
  return system(quote(TORVI_NODE) + " " + quote(TORVI_SOURCE_DIR "/bench/page_bench.mjs") + " " +
                quote(page) + " " + quote(mdd + "/Skin.mdd") + " " +
                quote("1,048,576 points x 60 frames") + " " + quote(largePage))
             ? 0
             : 1;
}
