/*
 * Draws a run as one PNG of small pictures of chosen frames, gathered while the run goes on and
 * painted at its end. On start the frames to keep are chosen and the polygons of the drawn objects
 * flattened; each kept frame then stores its points in compact form, and finish lays out the tiles
 * and paints them. Painting waits until then because a single view and scale, taken from the
 * bounds of all kept frames, serve every tile. The calls must come as start once, frames in
 * ascending order, finish last, with options that checkSheetOptions has already accepted.
 */
#include "tools/sheet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include <cairo.h>

namespace torvi::tools {
namespace {

struct Colour {
  double r, g, b;
};
// Control c takes colour c modulo six, so a seventh control shares the first one's. The legend and
// the pens agree on this because drawn_ begins with controls_.
constexpr std::array<Colour, 6> kControlColours = {{{0.90, 0.45, 0.10},
                                                    {0.15, 0.45, 0.85},
                                                    {0.20, 0.65, 0.30},
                                                    {0.65, 0.30, 0.75},
                                                    {0.85, 0.20, 0.35},
                                                    {0.10, 0.65, 0.70}}};
constexpr Colour kTargetColour = {0.08, 0.08, 0.10};

// How each kind of object is drawn: its pen width and opacity.
struct Pen {
  Colour colour;
  double width, alpha;
};

// Objects with more edges than this are drawn by plotting their pixels, not by cairo's strokes:
// at a tile's size their edges are mostly shorter than a pixel, where antialiasing shows nothing
// and cairo would take far longer than the frames took to run.
constexpr size_t kStrokedEdges = 1 << 15;

// Screen axes for a view along the axis in which the drawing is thinnest, so that a motion in a
// plane is seen face on. Up is +Y where Y is on screen.
struct View {
  int h = 0, v = 1;
  double hSign = 1, vSign = 1;
};

// On equal extents min_element gives the first, so a drawing of no size is seen from +X. Extents
// of 4, 0.5 and 3 are thinnest in Y, which puts +X to the right and -Z up.
View chooseView(const std::array<double, 3>& extent) {
  int thinnest = int(std::min_element(extent.begin(), extent.end()) - extent.begin());
  if (thinnest == 0) return {2, 1, -1, 1};  // from +X: right is -Z
  if (thinnest == 1) return {0, 2, 1, -1};  // from +Y: right is +X, up is -Z
  return {0, 1, 1, 1};                      // from +Z
}

// Serves both cairo handles. In draw the surface is declared before the context, so the context is
// destroyed first.
struct CairoDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// A drawn object's polygons, flattened: loop k is indices[starts[k] .. starts[k + 1]).
struct Outline {
  std::vector<uint32_t> indices;
  // Starts with 0 and gains one end per polygon, so it holds one entry more than there are loops;
  // the drawing loops rely on that with their `loop + 1 < starts.size()`.
  std::vector<size_t> starts{0};
  size_t edges = 0;
};

// One drawn object in one drawn frame: each point as three 16-bit steps between the frame's own
// bounds, kMissing for a point that is not finite.
constexpr uint16_t kMissing = 0xFFFF;
// The highest step is one short of kMissing, so a point on the upper bound cannot be taken for a
// missing one.
constexpr double kSteps = 65534;
struct Captured {
  std::array<double, 3> low{}, high{};
  // False when no point was finite; low and high are then infinities the wrong way round and must
  // not be used.
  bool any = false;
  std::vector<uint16_t> steps;
};

struct Layout {
  int columns = 1, rows = 1, tile = 0;
  long long width = 0, height = 0;
};
constexpr int kHeader = 30, kLabel = 18, kMargin = 12;

// With no columns given, takes the square root of the tile count, rounded up, and as many rows as
// that needs: 7 tiles give 3 columns and 3 rows, at 240 pixels a sheet of 720 by 750. No tiles
// count as one, which keeps the divisor above zero. The sides are long long so that
// checkSheetOptions can compare them before draw narrows them to int.
Layout layoutFor(const SheetOptions& options, size_t tiles) {
  Layout layout;
  layout.tile = options.tileSize;
  size_t count = std::max<size_t>(tiles, 1);
  layout.columns = options.columns > 0 ? options.columns : int(std::ceil(std::sqrt(double(count))));
  layout.rows = int((count + size_t(layout.columns) - 1) / size_t(layout.columns));
  layout.width = (long long)layout.columns * layout.tile;
  layout.height = kHeader + (long long)layout.rows * layout.tile;
  return layout;
}

class Sheet : public Output {
 public:
  Sheet(std::filesystem::path path, std::filesystem::path temporary, const SheetOptions& options)
      : path_(std::move(path)), temporary_(std::move(temporary)), options_(options) {}

  // The scene is kept by pointer and must outlive finish, since draw reads the objects' names from
  // it; the meshes are read only here.
  void start(const Scene& scene, const std::vector<Mesh>& meshes) override {
    scene_ = &scene;
    targets_ = objectsWithServer(scene, "TorviPoints");
    // An object that carries both servers is listed as a target only, so it is not drawn twice.
    for (int index : objectsWithServer(scene, "TorviControl"))
      if (std::find(targets_.begin(), targets_.end(), index) == targets_.end())
        controls_.push_back(index);
    // Controls go first so that the targets are painted over them. A place in this list is also
    // the index into outlines_ and into each captured frame, so the order must not change
    // afterwards.
    drawn_ = controls_;
    drawn_.insert(drawn_.end(), targets_.begin(), targets_.end());
    for (int index : drawn_) {
      Outline outline;
      for (const std::vector<uint32_t>& polygon : meshes[size_t(index)].polygons) {
        // Every loop kept has at least one index, so the drawing code may read first[0] unchecked.
        if (polygon.empty()) continue;
        outline.indices.insert(outline.indices.end(), polygon.begin(), polygon.end());
        outline.starts.push_back(outline.indices.size());
        // A polygon of three or more points is closed and has as many edges as points; two points
        // make one edge and one point none. An edge shared by two polygons counts twice, as it is
        // drawn twice.
        outline.edges += polygon.size() > 2 ? polygon.size() : polygon.size() - 1;
      }
      outlines_.push_back(std::move(outline));
    }
    picked_ = pickFrames(scene.frameCount(), options_.maxTiles);
    captured_.resize(picked_.size());
  }

  void frame(const FrameResult& frame) override {
    // Only the next picked index is compared, so a picked frame that was passed over would hold up
    // all later ones. draw reads a label and the objects of every picked frame, so each must have
    // arrived by then.
    if (next_ >= picked_.size() || picked_[next_] != frame.index) return;
    std::vector<Captured>& objects = captured_[next_];
    labels_.push_back(frame.frame);
    ++next_;
    for (int index : drawn_) objects.push_back(capture(frame.objects[size_t(index)].final));
  }

  void finish(const RunResult&) override {
    try {
      draw();
    } catch (const std::bad_alloc&) {
      // Running out of memory becomes an error that names the sheet, like the other failures of
      // drawing.
      throw OutputError(path_.string() + ": not enough memory to draw the contact sheet");
    }
  }

 private:
  // Reduces the points to six bytes each, in two passes: the first finds the bounds of the finite
  // points, the second places each point between them. One bad coordinate makes the whole point
  // missing, since it could not be placed on the screen. Point numbers are kept, so the polygon
  // indices still apply.
  static Captured capture(std::span<const Vec3> points) {
    Captured c;
    c.low.fill(std::numeric_limits<double>::infinity());
    c.high.fill(-std::numeric_limits<double>::infinity());
    for (const Vec3& p : points)
      if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
        for (size_t a = 0; a < 3; ++a) {
          c.low[a] = std::min(c.low[a], p[a]);
          c.high[a] = std::max(c.high[a], p[a]);
        }
    // With no finite point the bounds keep their starting infinities, low above high, and this is
    // false.
    c.any = c.low[0] <= c.high[0];
    std::array<double, 3> factor{};
    for (size_t a = 0; a < 3; ++a) {
      double span = c.any ? c.high[a] - c.low[a] : 0;
      // A flat axis, or one so thin that the quotient overflows, gets factor 0, and its points all
      // sit at step 0, the low bound.
      factor[a] = span > 0 && std::isfinite(kSteps / span) ? kSteps / span : 0;
    }
    c.steps.resize(points.size() * 3);
    uint16_t* out = c.steps.data();
    for (const Vec3& p : points) {
      if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) {
        // Adding 0.5 before the cut to an integer rounds to the nearest step. With a span of 2 the
        // factor is 32767, and a point 0.5 above the low bound gets 16383.5 + 0.5, step 16384. The
        // minimum keeps rounding from reaching kMissing.
        for (size_t a = 0; a < 3; ++a)
          out[a] = uint16_t(std::min(kSteps, (p[a] - c.low[a]) * factor[a] + 0.5));
      } else {
        out[0] = out[1] = out[2] = kMissing;
      }
      out += 3;
    }
    return c;
  }

  void draw() {
    // The bounds cover every object in every kept frame, so that a motion shows as movement from
    // tile to tile and not as a change of scale.
    std::array<double, 3> low, high;
    low.fill(std::numeric_limits<double>::infinity());
    high.fill(-std::numeric_limits<double>::infinity());
    for (const std::vector<Captured>& frame : captured_)
      for (const Captured& object : frame)
        if (object.any)
          for (size_t a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], object.low[a]);
            high[a] = std::max(high[a], object.high[a]);
          }
    std::array<double, 3> extent;
    for (size_t a = 0; a < 3; ++a) extent[a] = high[a] >= low[a] ? high[a] - low[a] : 0;
    const View view = chooseView(extent);

    const Layout layout = layoutFor(options_, captured_.size());
    const int tile = layout.tile;
    // The floor keeps a drawing without width or height from dividing by zero.
    double spanH = std::max(extent[size_t(view.h)], 1e-9),
           spanV = std::max(extent[size_t(view.v)], 1e-9);
    // The tighter axis sets the scale for both, which keeps proportions. In a 240 pixel tile 216
    // pixels are free across and 198 down, below the label; a drawing 2 wide and 1 high gets the
    // smaller of 108 and 198, so 108 pixels a unit.
    double scale = std::min((tile - 2 * kMargin) / spanH, (tile - 2 * kMargin - kLabel) / spanV);
    double centreH = (low[size_t(view.h)] + high[size_t(view.h)]) / 2;
    double centreV = (low[size_t(view.v)] + high[size_t(view.v)]) / 2;
    // When nothing finite was captured the bounds are opposite infinities, whose sum is not a
    // number.
    if (!std::isfinite(centreH)) centreH = 0;
    if (!std::isfinite(centreV)) centreV = 0;
    if (!std::isfinite(scale)) scale = 1;

    std::unique_ptr<cairo_surface_t, CairoDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(layout.width), int(layout.height)));
    // Cairo reports failure through a status, not an exception or a null pointer, so the surface
    // has to be asked before use.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
      throw OutputError(path_.string() + ": cannot make a " + std::to_string(layout.width) +
                        " by " + std::to_string(layout.height) + " pixel image: " +
                        cairo_status_to_string(cairo_surface_status(surface.get())));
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
    for (int index : targets_)
      legend(scene_->objects[size_t(index)].name + " (target)", kTargetColour);
    for (size_t c = 0; c < controls_.size(); ++c)
      legend(scene_->objects[size_t(controls_[c])].name,
             kControlColours[c % kControlColours.size()]);

    for (size_t t = 0; t < captured_.size(); ++t) {
      // Tiles run left to right, then down. Tile 4 in 3 columns of 240 pixels has its corner at
      // 240, 270, and its drawing is centred on 360, 399, midway in the space under the label.
      const int left = int(t) % layout.columns * tile;
      const int top = kHeader + int(t) / layout.columns * tile;
      const double originH = left + tile / 2.0;
      const double originV = top + kLabel + (tile - kLabel) / 2.0;

      cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
      cairo_set_line_width(cr, 1);
      // The half pixel centres the one-pixel line on a row of pixels; on whole coordinates it
      // would blur over two.
      cairo_rectangle(cr, left + 0.5, top + 0.5, tile - 1, tile - 1);
      cairo_stroke(cr);

      for (size_t d = 0; d < drawn_.size(); ++d) {
        const Captured& object = captured_[t][d];
        if (!object.any) continue;
        // Screen position of a point's steps: offset + step · factor on each screen axis.
        Projection projection;
        auto axis = [&](int a, double sign, double origin, double& offset, double& factor) {
          double span = object.high[size_t(a)] - object.low[size_t(a)];
          // Folds unpacking the steps, centring and scaling into one offset and one factor, so
          // each point costs a multiplication and an addition per axis.
          offset =
              origin + sign * (object.low[size_t(a)] - (a == view.h ? centreH : centreV)) * scale;
          factor = sign * span / kSteps * scale;
        };
        axis(view.h, view.hSign, originH, projection.offsetH, projection.factorH);
        // Image rows count downwards, so the vertical sign is turned round.
        axis(view.v, -view.vSign, originV, projection.offsetV, projection.factorV);
        projection.h = view.h;
        projection.v = view.v;
        bool control = d < controls_.size();
        Pen pen = control ? Pen{kControlColours[d % kControlColours.size()], 4.0, 0.45}
                          : Pen{kTargetColour, 0.8, 1.0};
        if (outlines_[d].edges <= kStrokedEdges)
          stroke(cr, outlines_[d], object, projection, pen);
        else
          plot(surface.get(), outlines_[d], object, projection, pen, left, top, tile);
      }

      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      cairo_set_font_size(cr, 12);
      cairo_move_to(cr, left + 6, top + 15);
      std::string text = "frame " + std::to_string(labels_[t]);
      cairo_show_text(cr, text.c_str());
    }

    cairo_surface_flush(surface.get());
    // The image goes to the temporary path, while errors name the path the user asked for.
    cairo_status_t status = cairo_surface_write_to_png(surface.get(), temporary_.c_str());
    if (status != CAIRO_STATUS_SUCCESS)
      throw OutputError(path_.string() + ": cannot be written: " + cairo_status_to_string(status));
  }

  struct Projection {
    int h = 0, v = 1;
    double offsetH = 0, factorH = 0, offsetV = 0, factorV = 0;
  };

  // Small objects: antialiased strokes, one path per object, as a pen would draw them.
  static void stroke(cairo_t* cr, const Outline& outline, const Captured& object,
                     const Projection& projection, const Pen& pen) {
    const size_t count = object.steps.size() / 3;
    // Also refuses an index past this frame's points. Testing the first step is enough, since
    // capture marks all three together.
    auto valid = [&](uint32_t k) { return k < count && object.steps[3 * k] != kMissing; };
    auto screen = [&](uint32_t k) {
      const uint16_t* s = &object.steps[3 * size_t(k)];
      return std::pair<double, double>{projection.offsetH + s[projection.h] * projection.factorH,
                                       projection.offsetV + s[projection.v] * projection.factorV};
    };
    cairo_set_source_rgba(cr, pen.colour.r, pen.colour.g, pen.colour.b, pen.alpha);
    cairo_set_line_width(cr, pen.width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    bool any = false;
    for (size_t loop = 0; loop + 1 < outline.starts.size(); ++loop) {
      const uint32_t* first = outline.indices.data() + outline.starts[loop];
      const size_t size = outline.starts[loop + 1] - outline.starts[loop];
      // A polygon with one unusable point is left out whole, so no edge is drawn to a false
      // position.
      bool inside = true;
      for (size_t k = 0; k < size; ++k) inside = inside && valid(first[k]);
      if (!inside) continue;
      auto [h0, v0] = screen(first[0]);
      cairo_move_to(cr, h0, v0);
      for (size_t k = 1; k < size; ++k) {
        auto [h, v] = screen(first[k]);
        cairo_line_to(cr, h, v);
      }
      if (size > 2) cairo_close_path(cr);
      any = true;
    }
    if (any) {
      // All polygons are stroked in a single call, so a translucent pen does not darken where they
      // cross.
      cairo_stroke(cr);
      return;
    }
    // With no polygon to draw, the object is shown as dots of the pen's width in radius.
    for (uint32_t k = 0; k < count; ++k) {
      if (!valid(k)) continue;
      auto [h, v] = screen(k);
      cairo_arc(cr, h, v, pen.width, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  }

  // Large objects: every pixel an edge passes through is marked in the tile's mask, the mask is
  // widened to the pen's width, and the pen's colour laid over the marked pixels once (as one
  // stroke of a translucent pen covers each pixel once).
  void plot(cairo_surface_t* surface, const Outline& outline, const Captured& object,
            const Projection& projection, const Pen& pen, int left, int top, int tile) {
    const size_t count = object.steps.size() / 3;
    const size_t side = size_t(tile);
    mask_.assign(side * side, 0);
    screen_.resize(2 * count);
    constexpr int32_t kOff = std::numeric_limits<int32_t>::min();
    for (size_t k = 0; k < count; ++k) {
      const uint16_t* s = &object.steps[3 * k];
      if (s[0] == kMissing) {
        // Only the first of the pair is set here; the second may be left from an earlier object,
        // so tests for a missing point must look at the first.
        screen_[2 * k] = kOff;
        continue;
      }
      screen_[2 * k] =
          int32_t(std::floor(projection.offsetH + s[projection.h] * projection.factorH - left));
      screen_[2 * k + 1] =
          int32_t(std::floor(projection.offsetV + s[projection.v] * projection.factorV - top));
    }
    uint8_t* mask = mask_.data();
    auto mark = [&](int32_t x, int32_t y) {
      // Cast to unsigned, a negative coordinate becomes a huge one, so one comparison covers both
      // sides. Ink beyond the tile is dropped and cannot reach a neighbour.
      if (uint32_t(x) < side && uint32_t(y) < side) mask[size_t(y) * side + size_t(x)] = 1;
    };
    auto edge = [&](uint32_t a, uint32_t b) {
      int32_t x0 = screen_[2 * a], y0 = screen_[2 * a + 1];
      int32_t x1 = screen_[2 * b], y1 = screen_[2 * b + 1];
      mark(x0, y0);
      int32_t dx = x1 - x0, dy = y1 - y0;
      // One mark per pixel along the longer direction leaves no gaps. From 2, 3 to 6, 5 there are
      // 4 steps, marking 2, 3 then 3, 4 then 4, 4 then 5, 5. The end is left to the next edge of a
      // closed loop, which starts there.
      int32_t steps = std::max(std::abs(dx), std::abs(dy));
      if (steps <= 1) return;
      for (int32_t i = 1; i < steps; ++i)
        mark(x0 + int32_t(std::lround(double(dx) * i / steps)),
             y0 + int32_t(std::lround(double(dy) * i / steps)));
    };
    bool any = false;
    for (size_t loop = 0; loop + 1 < outline.starts.size(); ++loop) {
      const uint32_t* first = outline.indices.data() + outline.starts[loop];
      const size_t size = outline.starts[loop + 1] - outline.starts[loop];
      bool inside = true;
      for (size_t k = 0; k < size; ++k)
        inside = inside && first[k] < count && screen_[2 * size_t(first[k])] != kOff;
      if (!inside) continue;
      any = true;
      for (size_t k = 0; k + 1 < size; ++k) edge(first[k], first[k + 1]);
      if (size > 2)
        edge(first[size - 1], first[0]);
      else if (size == 1)
        mark(screen_[2 * size_t(first[0])], screen_[2 * size_t(first[0]) + 1]);
    }
    if (!any)
      for (size_t k = 0; k < count; ++k)
        if (screen_[2 * k] != kOff) mark(screen_[2 * k], screen_[2 * k + 1]);

    // A control's pen of 4 gives radius 2, squares of 5 pixels; a target's 0.8 rounds to 0 and
    // stays one pixel wide.
    widen(int(std::lround(pen.width / 2)), side);

    // Cairo needs a flush before its pixels are touched directly, and cairo_surface_mark_dirty
    // afterwards, so that later drawing sees the change.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const double a = pen.alpha;
    const double r = pen.colour.r * 255 * a, g = pen.colour.g * 255 * a, b = pen.colour.b * 255 * a;
    for (size_t y = 0; y < side; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(data + (size_t(top) + y) * size_t(stride)) + left;
      const uint8_t* marks = mask + y * side;
      for (size_t x = 0; x < side; ++x) {
        if (!marks[x]) continue;
        // The sheet is opaque, so each channel blends as a premultiplied one.
        uint32_t p = row[x];
        auto blend = [&](int shift, double ink) {
          // The old value keeps 1 - a of itself and gains the ink, already multiplied by a. White
          // under the first control colour's red gives 255 · 0.55 + 0.90 · 255 · 0.45, about
          // 243.5, stored as 244.
          return uint32_t(std::lround(double((p >> shift) & 0xFF) * (1 - a) + ink)) << shift;
        };
        row[x] = 0xFF000000u | blend(16, r) | blend(8, g) | blend(0, b);
      }
    }
    cairo_surface_mark_dirty(surface);
  }

  // Marks every pixel within `radius` (a square) of a marked one.
  void widen(int radius, size_t side) {
    if (radius <= 0) return;
    spare_.assign(side * side, 0);
    const size_t r = size_t(radius);
    // Spreads along rows into spare_, then along columns back into mask_; two passes cost far less
    // than filling a square per pixel. The second buffer keeps fresh marks from being spread
    // again.
    for (size_t y = 0; y < side; ++y)
      for (size_t x = 0; x < side; ++x)
        if (mask_[y * side + x])
          for (size_t i = x >= r ? x - r : 0; i <= std::min(side - 1, x + r); ++i)
            spare_[y * side + i] = 1;
    // Cleared in place, since plot holds a pointer into mask_ across this call and a reallocation
    // would leave it dangling.
    std::fill(mask_.begin(), mask_.end(), 0);
    for (size_t y = 0; y < side; ++y)
      for (size_t x = 0; x < side; ++x)
        if (spare_[y * side + x])
          for (size_t j = y >= r ? y - r : 0; j <= std::min(side - 1, y + r); ++j)
            mask_[j * side + x] = 1;
  }

  std::filesystem::path path_, temporary_;
  SheetOptions options_;
  const Scene* scene_ = nullptr;
  std::vector<int> targets_, controls_, drawn_;
  std::vector<Outline> outlines_;  // per drawn object
  std::vector<size_t> picked_;
  size_t next_ = 0;
  std::vector<std::vector<Captured>> captured_;  // per picked frame, per drawn object
  std::vector<int> labels_;
  std::vector<uint8_t> mask_, spare_;
  std::vector<int32_t> screen_;
};

}  // namespace

// Gives ascending indices without repeats. Above the limit they are spread evenly and rounded: 11
// frames in 4 tiles give 0, 3, 7 and 10. A limit of one is handled apart, as the spacing would
// divide by zero, and gives the first frame.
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

// Returns an empty string when the options will do, else a message for the user. The ranges are
// checked first because layoutFor relies on them; the size is then worked out with the same
// pickFrames and layoutFor that the drawing uses, so it is the size the sheet will have.
std::string checkSheetOptions(const SheetOptions& options, size_t frames) {
  if (options.tileSize < kMinTile || options.tileSize > kMaxTile)
    return "--tile " + std::to_string(options.tileSize) + ": a tile is " +
           std::to_string(kMinTile) + " to " + std::to_string(kMaxTile) + " pixels";
  if (options.columns < 0 || options.columns > kMaxColumns)
    return "--columns " + std::to_string(options.columns) + ": must be 0 (as many as rows) to " +
           std::to_string(kMaxColumns);
  if (options.maxTiles < 1 || options.maxTiles > kMaxTiles)
    return "--max-tiles " + std::to_string(options.maxTiles) + ": must be 1 to " +
           std::to_string(kMaxTiles);
  Layout layout = layoutFor(options, pickFrames(frames, options.maxTiles).size());
  if (layout.width > kMaxSide || layout.height > kMaxSide ||
      layout.width * layout.height > kMaxPixels)
    return "--tile " + std::to_string(options.tileSize) + " with " +
           std::to_string(layout.columns) + " columns and " + std::to_string(layout.rows) +
           " rows: the contact sheet would be " + std::to_string(layout.width) + " by " +
           std::to_string(layout.height) + " pixels, more than the " + std::to_string(kMaxSide) +
           " a side and " + std::to_string(kMaxPixels) + " in all it can have";
  return {};
}

// Nothing is written until finish, and then to the path reserved here.
std::unique_ptr<Output> contactSheet(StagedOutput& staged, const std::filesystem::path& path,
                                     const SheetOptions& options) {
  std::filesystem::path temporary = staged.reserve(path);
  return std::make_unique<Sheet>(path, temporary, options);
}

}  // namespace torvi::tools
