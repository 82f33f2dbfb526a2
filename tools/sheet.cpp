#include "tools/sheet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include <cairo.h>

#include "tools/output.h"

namespace torvi::tools {
namespace {

struct Colour {
  double r, g, b;
};
constexpr std::array<Colour, 6> kControlColours = {{{0.90, 0.45, 0.10},
                                                    {0.15, 0.45, 0.85},
                                                    {0.20, 0.65, 0.30},
                                                    {0.65, 0.30, 0.75},
                                                    {0.85, 0.20, 0.35},
                                                    {0.10, 0.65, 0.70}}};
constexpr Colour kTargetColour = {0.08, 0.08, 0.10};

// Screen axes for a view along the axis in which the drawing is thinnest, so that a motion in a
// plane is seen face on. Up is +Y where Y is on screen.
struct View {
  int h = 0, v = 1;
  double hSign = 1, vSign = 1;
};

View chooseView(const std::array<double, 3>& extent) {
  int thinnest = int(std::min_element(extent.begin(), extent.end()) - extent.begin());
  if (thinnest == 0) return {2, 1, -1, 1};  // from +X: right is -Z
  if (thinnest == 1) return {0, 2, 1, -1};  // from +Y: right is +X, up is -Z
  return {0, 1, 1, 1};                      // from +Z
}

std::vector<size_t> pickFrames(size_t count, int maxTiles) {
  std::vector<size_t> picked;
  size_t limit = size_t(std::max(1, maxTiles));
  if (count <= limit) {
    for (size_t i = 0; i < count; ++i) picked.push_back(i);
    return picked;
  }
  for (size_t k = 0; k < limit; ++k) {
    size_t index =
        limit == 1 ? 0 : size_t(std::llround(double(k) * double(count - 1) / double(limit - 1)));
    if (picked.empty() || picked.back() != index) picked.push_back(index);
  }
  return picked;
}

struct CairoDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

void writeContactSheet(const Scene& scene, const RunResult& result, const std::string& path,
                       const SheetOptions& options) {
  std::vector<int> targets = objectsWithServer(scene, "TorviPoints");
  std::vector<int> controls;
  for (int index : objectsWithServer(scene, "TorviControl"))
    if (std::find(targets.begin(), targets.end(), index) == targets.end())
      controls.push_back(index);
  std::vector<int> drawn = controls;
  drawn.insert(drawn.end(), targets.begin(), targets.end());
  std::vector<size_t> frames = pickFrames(result.frames.size(), options.maxTiles);

  std::array<double, 3> low, high;
  low.fill(std::numeric_limits<double>::infinity());
  high.fill(-std::numeric_limits<double>::infinity());
  for (size_t f : frames)
    for (int index : drawn)
      for (const Vec3& p : result.frames[f].objects[size_t(index)].final)
        for (size_t a = 0; a < 3; ++a)
          if (std::isfinite(p[a])) {
            low[a] = std::min(low[a], p[a]);
            high[a] = std::max(high[a], p[a]);
          }
  std::array<double, 3> extent;
  for (size_t a = 0; a < 3; ++a) extent[a] = high[a] >= low[a] ? high[a] - low[a] : 0;
  View view = chooseView(extent);

  const int tile = std::max(64, options.tileSize);
  const int header = 30, label = 18, margin = 12;
  size_t count = std::max<size_t>(frames.size(), 1);
  int columns = options.columns > 0 ? options.columns : int(std::ceil(std::sqrt(double(count))));
  int rows = int((count + size_t(columns) - 1) / size_t(columns));
  int width = columns * tile, height = header + rows * tile;

  double spanH = std::max(extent[size_t(view.h)], 1e-9),
         spanV = std::max(extent[size_t(view.v)], 1e-9);
  double scale = std::min((tile - 2 * margin) / spanH, (tile - 2 * margin - label) / spanV);
  double centreH = (low[size_t(view.h)] + high[size_t(view.h)]) / 2;
  double centreV = (low[size_t(view.v)] + high[size_t(view.v)]) / 2;
  if (!std::isfinite(centreH)) centreH = 0;
  if (!std::isfinite(centreV)) centreV = 0;

  std::unique_ptr<cairo_surface_t, CairoDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  std::unique_ptr<cairo_t, CairoDeleter> owner(cairo_create(surface.get()));
  cairo_t* cr = owner.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // Legend: the target names in black, each control in its colour.
  cairo_set_font_size(cr, 13);
  double x = 8;
  auto legend = [&](const std::string& text, const Colour& colour) {
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_move_to(cr, x, 20);
    cairo_show_text(cr, text.c_str());
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    x += extents.x_advance + 14;
  };
  for (int index : targets) legend(scene.objects[size_t(index)].name + " (target)", kTargetColour);
  for (size_t c = 0; c < controls.size(); ++c)
    legend(scene.objects[size_t(controls[c])].name, kControlColours[c % kControlColours.size()]);

  for (size_t t = 0; t < frames.size(); ++t) {
    const FrameResult& frame = result.frames[frames[t]];
    double left = double(int(t) % columns * tile);
    double top = header + double(int(t) / columns * tile);
    double originH = left + tile / 2.0;
    double originV = top + label + (tile - label) / 2.0;
    auto screen = [&](const Vec3& p) {
      return std::pair<double, double>{
          originH + view.hSign * (p[size_t(view.h)] - centreH) * scale,
          originV - view.vSign * (p[size_t(view.v)] - centreV) * scale};
    };

    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, left + 0.5, top + 0.5, tile - 1, tile - 1);
    cairo_stroke(cr);

    auto drawObject = [&](int index, const Colour& colour, double lineWidth, double alpha) {
      const std::vector<Vec3>& points = frame.objects[size_t(index)].final;
      const Mesh& mesh = result.meshes[size_t(index)];
      cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
      cairo_set_line_width(cr, lineWidth);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      bool any = false;
      for (const std::vector<uint32_t>& polygon : mesh.polygons) {
        bool inside = !polygon.empty();
        for (uint32_t k : polygon) inside = inside && k < points.size();
        if (!inside) continue;
        auto [h0, v0] = screen(points[polygon[0]]);
        cairo_move_to(cr, h0, v0);
        for (size_t k = 1; k < polygon.size(); ++k) {
          auto [h, v] = screen(points[polygon[k]]);
          cairo_line_to(cr, h, v);
        }
        if (polygon.size() > 2) cairo_close_path(cr);
        any = true;
      }
      if (any) {
        cairo_stroke(cr);
        return;
      }
      for (const Vec3& p : points) {
        auto [h, v] = screen(p);
        cairo_arc(cr, h, v, lineWidth, 0, 2 * M_PI);
        cairo_fill(cr);
      }
    };
    for (size_t c = 0; c < controls.size(); ++c)
      drawObject(controls[c], kControlColours[c % kControlColours.size()], 4.0, 0.45);
    for (int index : targets) drawObject(index, kTargetColour, 0.8, 1.0);

    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, left + 6, top + 15);
    std::string text = "frame " + std::to_string(frame.frame);
    cairo_show_text(cr, text.c_str());
  }

  cairo_surface_flush(surface.get());
  cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(path + ": cannot write the PNG: " + cairo_status_to_string(status));
}

}  // namespace torvi::tools
