// --png FILE: the contact sheet. It keeps the frames it draws as they come (sheet_capture),
// lays out the tiles and the one view for all of them (sheet_layout), draws (sheet_raster) and
// encodes the image (sheet_png) once the run is over.
#include "tools/outputs/sheet.h"

#include <algorithm>
#include <memory>
#include <string>

#include <cairo.h>

#include "tools/outputs/sheet_capture.h"
#include "tools/outputs/sheet_layout.h"
#include "tools/outputs/sheet_png.h"
#include "tools/outputs/sheet_raster.h"

namespace torvi::tools {
namespace {

using namespace sheet;

struct CairoDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

class Sheet : public Output {
 public:
  Sheet(std::filesystem::path path, StreamFile& file, const SheetOptions& options)
      : path_(std::move(path)), file_(file), options_(options) {}

  // A sheet is mostly white: its PNG takes about a byte for every eight pixels.
  void need(const Scene& scene, const std::vector<Mesh>&,
            std::vector<SpaceNeed>& needs) const override {
    const Layout layout =
        layoutFor(options_, pickFrames(scene.frameCount(), options_.maxTiles).size());
    needs.push_back({path_, 1024 + double(layout.width) * double(layout.height) / 8});
  }

  void start(const Scene& scene, const std::vector<Mesh>& meshes) override {
    scene_ = &scene;
    targets_ = objectsWithServer(scene, "TorviPoints");
    for (int index : objectsWithServer(scene, "TorviControl"))
      if (std::find(targets_.begin(), targets_.end(), index) == targets_.end())
        controls_.push_back(index);
    drawn_ = controls_;
    drawn_.insert(drawn_.end(), targets_.begin(), targets_.end());
    for (int index : drawn_) outlines_.push_back(outlineOf(meshes[size_t(index)]));
    picked_ = pickFrames(scene.frameCount(), options_.maxTiles);
    kept_.resize(picked_.size());
  }

  // Only the frames it draws, and of those only the drawn objects' final points.
  void wants(size_t index, std::vector<bool>&, std::vector<bool>& final) const override {
    if (!std::binary_search(picked_.begin(), picked_.end(), index)) return;
    for (int object : drawn_) final[size_t(object)] = true;
  }

  void frame(const FrameResult& frame) override {
    if (next_ >= picked_.size() || picked_[next_] != frame.index) return;
    std::vector<KeptPoints>& objects = kept_[next_];
    labels_.push_back(frame.frame);
    ++next_;
    for (int index : drawn_) objects.push_back(keepPoints(frame.objects[size_t(index)].final));
  }

  void finish(const RunResult&) override {
    try {
      draw();
    } catch (const std::bad_alloc&) {
      throw OutputError(path_.string() + ": not enough memory to draw the contact sheet");
    }
  }

 private:
  void draw() {
    const Layout layout = layoutFor(options_, kept_.size());
    const Framing framing = frameAll(kept_, layout);
    std::unique_ptr<cairo_surface_t, CairoDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(layout.width), int(layout.height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
      throw OutputError(path_.string() + ": cannot make a " + std::to_string(layout.width) +
                        " by " + std::to_string(layout.height) + " pixel image: " +
                        cairo_status_to_string(cairo_surface_status(surface.get())));
    std::unique_ptr<cairo_t, CairoDeleter> owner(cairo_create(surface.get()));
    cairo_t* cr = owner.get();

    // Legend: the target names in black, each control in its colour.
    std::vector<std::pair<std::string, Colour>> legend;
    for (int index : targets_)
      legend.push_back({scene_->objects[size_t(index)].name + " (target)", kTargetColour});
    for (size_t c = 0; c < controls_.size(); ++c)
      legend.push_back({scene_->objects[size_t(controls_[c])].name,
                        kControlColours[c % kControlColours.size()]});
    paintFrame(cr, layout, legend, labels_);

    // Object by object, in every tile: the controls under the targets.
    for (size_t d = 0; d < drawn_.size(); ++d) {
      const Pen pen = d < controls_.size() ? controlPen(d) : targetPen();
      if (outlines_[d].edges <= kStrokedEdges) {
        for (size_t t = 0; t < kept_.size(); ++t)
          if (kept_[t][d].any)
            strokeObject(cr, outlines_[d], kept_[t][d],
                         projectionOf(framing, layout, kept_[t][d], t), pen);
        continue;
      }
      std::vector<const KeptPoints*> tiles;
      std::vector<Projection> projections;
      for (size_t t = 0; t < kept_.size(); ++t) {
        tiles.push_back(kept_[t][d].any ? &kept_[t][d] : nullptr);
        projections.push_back(projectionOf(framing, layout, kept_[t][d], t));
      }
      plotObject(surface.get(), layout, outlines_[d], tiles, projections, pen);
    }
    writePng(surface.get(), file_, path_);
  }

  std::filesystem::path path_;
  StreamFile& file_;
  SheetOptions options_;
  const Scene* scene_ = nullptr;
  std::vector<int> targets_, controls_, drawn_;
  std::vector<Outline> outlines_;  // per drawn object
  std::vector<size_t> picked_;
  size_t next_ = 0;
  std::vector<std::vector<KeptPoints>> kept_;  // per picked frame, per drawn object
  std::vector<int> labels_;
};

}  // namespace

std::unique_ptr<Output> contactSheet(StagedOutput& staged, const std::filesystem::path& path,
                                     const SheetOptions& options) {
  return std::make_unique<Sheet>(path, staged.open(path), options);
}

}  // namespace torvi::tools
