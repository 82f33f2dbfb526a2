// --save FILE: the scene as the plug-ins saved themselves after the last frame, in the scene's
// own format (the .lws writer, or the JSON scene writer).
#include "tools/formats/json_scene.h"
#include "tools/formats/lws_writer.h"
#include "tools/outputs/output.h"

namespace torvi::tools {
namespace {

// Writes its whole output in one step at the end of the run: start only remembers the scene, the
// per-frame hooks ask for nothing and do nothing, and finish combines that scene with the run's
// saved lines. start must therefore come before finish, and the scene must outlive both.
class SavedSceneOutput : public Output {
 public:
  explicit SavedSceneOutput(StagedOutput& staged, std::filesystem::path path)
      : file_(staged.open(path)), path_(std::move(path)) {}

  void need(const Scene& scene, const Meshes&, std::vector<SpaceNeed>& needs) const override {
    // An estimate: the source text plus an allowance for what the plug-ins save. An object with 10
    // bytes of name and file and two plug-ins adds 256 + 10 + 512 = 778 bytes.
    double bytes = double(scene.sourceText.size());
    for (const ObjectSpec& object : scene.objects)
      bytes += 256 + double(object.name.size() + object.file.size()) +
               256 * double(object.plugins.size());
    needs.push_back({path_, bytes});
  }
  void start(const Scene& scene, const Meshes&) override { scene_ = &scene; }
  void wants(size_t, std::vector<bool>&, std::vector<bool>&) const override {}
  bool readsPolygons() const override { return false; }
  void frame(const FrameResult&) override {}
  void finish(const RunResult& result) override {
    // Every format other than kLws takes the JSON writer.
    file_.write(scene_->format == Scene::Format::kLws ? savedLwsScene(*scene_, result.savedLines)
                                                      : savedJsonScene(*scene_, result.savedLines));
  }

 private:
  // Declared before path_ because members initialise in this order: the constructor must open the
  // path before moving from it.
  StreamFile& file_;
  std::filesystem::path path_;
  const Scene* scene_ = nullptr;
};

}  // namespace

std::unique_ptr<Output> savedSceneOutput(StagedOutput& staged, const std::filesystem::path& path) {
  return std::make_unique<SavedSceneOutput>(staged, path);
}

}  // namespace torvi::tools
