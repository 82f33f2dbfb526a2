// torvi-run --preview end to end, without a browser (the browser tests are in tests/pages): the
// page's frames are the MDD bytes, scene text never lands in the page as markup, the budget and
// its refusals, and the base64 pieces the page is written in.
#include <algorithm>
#include <cstring>
#include <string>

#include "tools/common/page.h"
#include "tools_support.h"

namespace {

using namespace tools_test;
using namespace std::string_literals;

// The bytes of one of the page's base64 elements.
std::string embedded(const std::string& html, const std::string& id) {
  const std::string open = "<script type=\"application/octet-stream\" id=\"" + id + "\">";
  size_t start = html.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  const std::string text = html.substr(start, html.find("</script>", start) - start);
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | uint32_t(alphabet.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += char((bits >> held) & 0xFF);
    }
  }
  return bytes;
}

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run(TORVI_MAKE_ARM, {scratch.dir().string()}, scratch.dir()).status, 0);
    fs::copy_file(TORVI_ARM_SCENE, scratch / "arm.json");
  }
  // The arm with its target renamed, wherever the scene names it.
  fs::path renamed(const std::string& name, int pointCount = 0) {
    json scene = json::parse(readText(scratch / "arm.json"));
    for (json& object : scene["objects"]) {
      if (object["name"] == "Skin") {
        object["name"] = name;
        if (pointCount) object["pointCount"] = pointCount;
      }
      for (json& plugin : object["plugins"]) {
        if (plugin.contains("lines")) plugin["lines"][0] = name;
        if (plugin.contains("panel")) plugin["panel"]["target"] = name;
      }
    }
    for (json& item : scene["order"])
      if (item == "Skin") item = name;
    fs::path path = scratch / "renamed.json";
    writeText(path, scene.dump());
    return path;
  }
  Scratch scratch;
};

TEST_F(Preview, HoldsTheMddBytesOfEveryTargetAndControl) {
  Outcome outcome = torviRun({(scratch / "arm.json").string(), "--preview",
                              (scratch / "arm.html").string(), "--mdd", (scratch / "mdd").string()},
                             scratch.dir());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::string html = readText(scratch / "arm.html");
  EXPECT_EQ(embedded(html, "torvi-mdd-0"), readText(scratch / "mdd" / "Skin.mdd"));
  // The three others: 31 frames of 144 points each, after the MDD's counts and times.
  for (const char* id : {"torvi-mdd-1", "torvi-mdd-2", "torvi-mdd-3"})
    EXPECT_EQ(embedded(html, id).size(), 8u + 31 * 4 + 31 * 144 * 12) << id;
  // The targets' data stands before the code, the others' after it.
  const size_t code = html.find("<script>\n");
  EXPECT_LT(html.find("id=\"torvi-mdd-0\""), code);
  EXPECT_GT(html.find("id=\"torvi-mdd-1\""), code);
  // Nothing is left beside the page.
  std::vector<std::string> expected = {"Bulge.lwo", "Lower.lwo", "Skin.lwo", "Upper.lwo",
                                       "arm.html",  "arm.json",  "mdd",      "mdd/Skin.mdd"};
  EXPECT_EQ(scratch.files(), expected);
}

TEST_F(Preview, ARunInChunkProcessesWritesTheSamePage) {
  const std::string scene = (scratch / "arm.json").string();
  Outcome one = torviRun({scene, "--preview", (scratch / "one.html").string()}, scratch.dir());
  Outcome chunks = torviRun({scene, "--jobs", "3", "--preview", (scratch / "chunks.html").string()},
                            scratch.dir());
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(chunks.status, 0) << chunks.err;
  EXPECT_EQ(readText(scratch / "chunks.html"), readText(scratch / "one.html"));
}

TEST_F(Preview, SceneTextLandsInThePageOnlyAsEscapedData) {
  const std::string hostile = "</script><img src=x onerror=alert(1)>&amp;<!--";
  Outcome outcome = torviRun(
      {renamed(hostile).string(), "--preview", (scratch / "hostile.html").string()}, scratch.dir());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string html = readText(scratch / "hostile.html");
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<!--"), std::string::npos);
  EXPECT_EQ(html.find("&amp;"), std::string::npos);
  EXPECT_NE(html.find("\\u003c/script\\u003e\\u003cimg src=x onerror=alert(1)\\u003e"),
            std::string::npos);
  // What a reader of the JSON gets back is the name itself.
  const std::string open = "<script type=\"application/json\" id=\"torvi-data\">";
  size_t start = html.find(open) + open.size();
  json data = json::parse(html.substr(start, html.find("</script>", start) - start));
  EXPECT_EQ(data["objects"][0]["name"], hostile);
}

TEST_F(Preview, TheBudgetKeepsEvenlySpacedFramesOrRefusesNamingTheOption) {
  struct Case {
    std::string budget;
    int status;
    std::string message;  // the start of stderr
  } cases[] = {
      {"3", 0, "torvi-run: " + (scratch / "p.html").string() + ": This page keeps "},
      {"1", 2, "torvi-run: --preview-budget 1: too small for one frame of this preview"},
      {"0", 2, "torvi-run: --preview-budget 0: expected a whole number from 1 to"},
      {"2x", 2, "torvi-run: --preview-budget 2x: expected a whole number"},
  };
  const fs::path scene = renamed("Skin", 60000);  // 960 kB a frame in the page
  for (const Case& c : cases) {
    Outcome outcome = torviRun(
        {scene.string(), "--preview", (scratch / "p.html").string(), "--preview-budget", c.budget},
        scratch.dir());
    EXPECT_EQ(outcome.status, c.status) << c.budget << ": " << outcome.err;
    EXPECT_EQ(outcome.err.rfind(c.message, 0), 0u) << outcome.err;
    // A refusal is one line; a run goes on to say what it finds in this rig (its controls do
    // not bind: the target's file holds fewer points than the host counts).
    if (c.status == 2) {
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
    EXPECT_EQ(fs::exists(scratch / "p.html"), c.status == 0) << c.budget;
    if (c.status == 0) {
      EXPECT_LE(fs::file_size(scratch / "p.html"), 3u << 20);
      fs::remove(scratch / "p.html");
    }
  }
  // A page that cannot be made: nothing is made.
  Outcome outcome = torviRun(
      {scene.string(), "--preview", (scratch / "arm.json" / "p.html").string()}, scratch.dir());
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  std::vector<std::string> expected = {"Bulge.lwo", "Lower.lwo", "Skin.lwo",
                                       "Upper.lwo", "arm.json",  "renamed.json"};
  EXPECT_EQ(scratch.files(), expected);
}

TEST(PageBase64, PiecesEncodeAsTheWhole) {
  const std::string bytes = "Torvi\xff\x00\x80 pages!"s;
  const std::string whole = "VG9ydmn/AIAgcGFnZXMh";
  for (size_t split = 0; split <= bytes.size(); ++split)
    for (size_t second = split; second <= bytes.size(); ++second) {
      torvi::tools::pages::Base64 encoder;
      std::string out;
      encoder.add(bytes.data(), split, out);
      encoder.add(bytes.data() + split, second - split, out);
      encoder.add(bytes.data() + second, bytes.size() - second, out);
      encoder.finish(out);
      ASSERT_EQ(out, whole) << split << " " << second;
    }
  for (auto [text, encoded] : {std::pair{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}}) {
    torvi::tools::pages::Base64 encoder;
    std::string out;
    encoder.add(text, std::strlen(text), out);
    encoder.finish(out);
    EXPECT_EQ(out, encoded);
  }
}

}  // namespace
