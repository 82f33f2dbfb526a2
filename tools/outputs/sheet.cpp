#include "tools/outputs/sheet.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <cairo.h>
#include <png.h>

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

View chooseView(const std::array<double, 3>& extent) {
  int thinnest = int(std::min_element(extent.begin(), extent.end()) - extent.begin());
  if (thinnest == 0) return {2, 1, -1, 1};  // from +X: right is -Z
  if (thinnest == 1) return {0, 2, 1, -1};  // from +Y: right is +X, up is -Z
  return {0, 1, 1, 1};                      // from +Z
}

struct CairoDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// A drawn object's polygons, flattened: loop k is indices[starts[k] .. starts[k + 1]).
struct Outline {
  std::vector<uint32_t> indices;
  std::vector<size_t> starts{0};
  size_t edges = 0;
  // Which points a polygon names (empty: all of them); an object without polygons is drawn as
  // its points.
  std::vector<bool> referenced;
};

// One drawn object in one drawn frame: each point as three 16-bit steps between the frame's own
// bounds, kMissing for a point that is not finite.
constexpr uint16_t kMissing = 0xFFFF;
constexpr double kSteps = 65534;
struct Captured {
  std::array<double, 3> low{}, high{};
  bool any = false;
  std::unique_ptr<uint16_t[]> steps;  // 3 per point, filled as it is kept
  size_t count = 0;
};

struct Layout {
  int columns = 1, rows = 1, tile = 0;
  long long width = 0, height = 0;
};
constexpr int kHeader = 30, kLabel = 18, kMargin = 12;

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

// How many threads share n items: one per 128k, at most 8 (or as many cores as there are).
size_t parallelParts(size_t n) {
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<size_t>(n >> 17, 1, std::min<size_t>(cores, 8));
}

// Calls fn(part, begin, end) for `parts` consecutive runs of [0, n), all but the first on threads
// of their own; runs them here when no thread can be had.
template <typename Fn>
void parallelFor(size_t n, size_t parts, const Fn& fn) {
  std::vector<std::thread> threads;
  size_t done = 1;
  auto range = [&](size_t part) { return std::pair{n * part / parts, n * (part + 1) / parts}; };
  try {
    for (; done < parts; ++done) {
      // A pair, not a structured binding: clang before 16 cannot capture one in a lambda.
      const std::pair<size_t, size_t> bounds = range(done);
      threads.emplace_back([&fn, done, bounds] { fn(done, bounds.first, bounds.second); });
    }
  } catch (const std::system_error&) {
    for (size_t part = done; part < parts; ++part) {
      auto [begin, end] = range(part);
      fn(part, begin, end);
    }
  }
  auto [begin, end] = range(0);
  fn(0, begin, end);
  for (std::thread& thread : threads) thread.join();
}

class Sheet : public Output {
 public:
  Sheet(std::filesystem::path path, StreamFile& file, const SheetOptions& options)
      : path_(std::move(path)), file_(file), options_(options) {}

  void start(const Scene& scene, const std::vector<Mesh>& meshes) override {
    scene_ = &scene;
    targets_ = objectsWithServer(scene, "TorviPoints");
    for (int index : objectsWithServer(scene, "TorviControl"))
      if (std::find(targets_.begin(), targets_.end(), index) == targets_.end())
        controls_.push_back(index);
    drawn_ = controls_;
    drawn_.insert(drawn_.end(), targets_.begin(), targets_.end());
    for (int index : drawn_) {
      Outline outline;
      for (const std::vector<uint32_t>& polygon : meshes[size_t(index)].polygons) {
        if (polygon.empty()) continue;
        outline.indices.insert(outline.indices.end(), polygon.begin(), polygon.end());
        outline.starts.push_back(outline.indices.size());
        outline.edges += polygon.size() > 2 ? polygon.size() : polygon.size() - 1;
      }
      const size_t count = meshes[size_t(index)].points.size();
      if (outline.edges > 0) {
        outline.referenced.assign(std::max(count, size_t(1)), false);
        for (uint32_t k : outline.indices)
          if (k < outline.referenced.size()) outline.referenced[k] = true;
        if (std::find(outline.referenced.begin(), outline.referenced.end(), false) ==
            outline.referenced.end())
          outline.referenced.clear();
      }
      outlines_.push_back(std::move(outline));
    }
    picked_ = pickFrames(scene.frameCount(), options_.maxTiles);
    captured_.resize(picked_.size());
  }

  // A sheet is mostly white: its PNG takes about a byte for every eight pixels.
  void need(const Scene& scene, const std::vector<Mesh>&,
            std::vector<SpaceNeed>& needs) const override {
    const Layout layout =
        layoutFor(options_, pickFrames(scene.frameCount(), options_.maxTiles).size());
    needs.push_back({path_, 1024 + double(layout.width) * double(layout.height) / 8});
  }

  // Only the frames it draws, and of those only the drawn objects' final points.
  void wants(size_t index, std::vector<bool>&, std::vector<bool>& final) const override {
    if (!std::binary_search(picked_.begin(), picked_.end(), index)) return;
    for (int object : drawn_) final[size_t(object)] = true;
  }

  void frame(const FrameResult& frame) override {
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
      throw OutputError(path_.string() + ": not enough memory to draw the contact sheet");
    }
  }

 private:
  static bool finite(const Vec3& p) {
    // x - x is 0 for a finite x and NaN otherwise; one test for all three, without branches.
    return (p[0] - p[0]) + (p[1] - p[1]) + (p[2] - p[2]) == 0;
  }

  static Captured capture(std::span<const Vec3> points) {
    Captured c;
    // Large objects are kept by several threads at once, each over its own run of points: the
    // bounds first, then the steps within them.
    struct Bounds {
      double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    };
    std::vector<Bounds> parts(parallelParts(points.size()));
    parallelFor(points.size(), parts.size(), [&](size_t part, size_t begin, size_t end) {
      Bounds& b = parts[part];
      for (size_t k = begin; k < end; ++k) {
        const Vec3& p = points[k];
        if (finite(p))
          for (size_t a = 0; a < 3; ++a) {
            b.low[a] = p[a] < b.low[a] ? p[a] : b.low[a];
            b.high[a] = p[a] > b.high[a] ? p[a] : b.high[a];
          }
      }
    });
    Bounds all;
    for (const Bounds& b : parts)
      for (size_t a = 0; a < 3; ++a) {
        all.low[a] = std::min(all.low[a], b.low[a]);
        all.high[a] = std::max(all.high[a], b.high[a]);
      }
    c.any = all.low[0] <= all.high[0];
    double factor[3] = {0, 0, 0};
    for (size_t a = 0; a < 3; ++a) {
      c.low[a] = all.low[a];
      c.high[a] = all.high[a];
      double span = c.any ? all.high[a] - all.low[a] : 0;
      factor[a] = span > 0 && std::isfinite(kSteps / span) ? kSteps / span : 0;
    }
    // Not cleared first: every step is written below.
    c.steps.reset(new uint16_t[points.size() * 3]);
    c.count = points.size();
    parallelFor(points.size(), parts.size(), [&](size_t, size_t begin, size_t end) {
      uint16_t* out = c.steps.get() + 3 * begin;
      for (size_t k = begin; k < end; ++k, out += 3) {
        const Vec3& p = points[k];
        if (finite(p)) {
          // Within the bounds by construction; the rounding cannot pass kSteps.
          out[0] = uint16_t(int32_t((p[0] - all.low[0]) * factor[0] + 0.5));
          out[1] = uint16_t(int32_t((p[1] - all.low[1]) * factor[1] + 0.5));
          out[2] = uint16_t(int32_t((p[2] - all.low[2]) * factor[2] + 0.5));
        } else {
          out[0] = out[1] = out[2] = kMissing;
        }
      }
    });
    return c;
  }

  void draw() {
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
    double spanH = std::max(extent[size_t(view.h)], 1e-9),
           spanV = std::max(extent[size_t(view.v)], 1e-9);
    double scale = std::min((tile - 2 * kMargin) / spanH, (tile - 2 * kMargin - kLabel) / spanV);
    double centreH = (low[size_t(view.h)] + high[size_t(view.h)]) / 2;
    double centreV = (low[size_t(view.v)] + high[size_t(view.v)]) / 2;
    if (!std::isfinite(centreH)) centreH = 0;
    if (!std::isfinite(centreV)) centreV = 0;
    if (!std::isfinite(scale)) scale = 1;

    std::unique_ptr<cairo_surface_t, CairoDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(layout.width), int(layout.height)));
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

    auto corner = [&](size_t t) {
      return std::pair<int, int>{int(t) % layout.columns * tile,
                                 kHeader + int(t) / layout.columns * tile};
    };
    for (size_t t = 0; t < captured_.size(); ++t) {
      auto [left, top] = corner(t);
      cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
      cairo_set_line_width(cr, 1);
      cairo_rectangle(cr, left + 0.5, top + 0.5, tile - 1, tile - 1);
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      cairo_set_font_size(cr, 12);
      cairo_move_to(cr, left + 6, top + 15);
      std::string text = "frame " + std::to_string(labels_[t]);
      cairo_show_text(cr, text.c_str());
    }

    // Object by object, in every tile: the controls under the targets.
    for (size_t d = 0; d < drawn_.size(); ++d) {
      bool control = d < controls_.size();
      const Pen pen = control ? Pen{kControlColours[d % kControlColours.size()], 4.0, 0.45}
                              : Pen{kTargetColour, 0.8, 1.0};
      // Screen position of a point's steps: offset + step · factor on each screen axis.
      auto projectionOf = [&](size_t t) {
        const Captured& object = captured_[t][d];
        auto [left, top] = corner(t);
        const double originH = left + tile / 2.0;
        const double originV = top + kLabel + (tile - kLabel) / 2.0;
        Projection projection;
        auto axis = [&](int a, double sign, double origin, double& offset, double& factor) {
          double span = object.high[size_t(a)] - object.low[size_t(a)];
          offset =
              origin + sign * (object.low[size_t(a)] - (a == view.h ? centreH : centreV)) * scale;
          factor = sign * span / kSteps * scale;
        };
        axis(view.h, view.hSign, originH, projection.offsetH, projection.factorH);
        axis(view.v, -view.vSign, originV, projection.offsetV, projection.factorV);
        projection.h = view.h;
        projection.v = view.v;
        return projection;
      };
      if (outlines_[d].edges <= kStrokedEdges) {
        for (size_t t = 0; t < captured_.size(); ++t)
          if (captured_[t][d].any) stroke(cr, outlines_[d], captured_[t][d], projectionOf(t), pen);
        continue;
      }
      cairo_surface_flush(surface.get());
      unsigned char* data = cairo_image_surface_get_data(surface.get());
      const int stride = cairo_image_surface_get_stride(surface.get());
      std::atomic<size_t> next{0};
      auto work = [&](Scratch& scratch) {
        for (size_t t; (t = next++) < captured_.size();) {
          if (!captured_[t][d].any) continue;
          auto [left, top] = corner(t);
          plot(data, stride, scratch, outlines_[d], captured_[t][d], projectionOf(t), pen, left,
               top, tile);
        }
      };
      const size_t helpers = std::min<size_t>(
          {std::max(1u, std::thread::hardware_concurrency()), 8, captured_.size()});
      std::vector<Scratch> scratch(std::max<size_t>(helpers, 1));
      std::vector<std::thread> threads;
      try {
        for (size_t h = 1; h < helpers; ++h) threads.emplace_back(work, std::ref(scratch[h]));
      } catch (const std::system_error&) {
        // Fewer threads, then: the tiles are shared among those there are.
      }
      work(scratch[0]);
      for (std::thread& thread : threads) thread.join();
      cairo_surface_mark_dirty(surface.get());
    }

    // libpng at its fast setting: a sheet is mostly white, and cairo's own writer compresses it
    // for longer than the frames of a large rig take to run.
    cairo_surface_flush(surface.get());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(layout.width);
    image.height = png_uint_32(layout.height);
    // Cairo keeps each pixel as one native 32-bit word, alpha in the high byte.
    image.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    image.flags = PNG_IMAGE_FLAG_FAST;
    // Into the file made for it: libpng never opens a name of its own.
    if (!png_image_write_to_stdio(
            &image, file_.stdioStream(), 0, cairo_image_surface_get_data(surface.get()),
            png_int_32(cairo_image_surface_get_stride(surface.get())), nullptr)) {
      std::string why = image.message;
      png_image_free(&image);
      throw OutputError(path_.string() + ": cannot be written: " + why);
    }
  }

  struct Projection {
    int h = 0, v = 1;
    double offsetH = 0, factorH = 0, offsetV = 0, factorV = 0;
  };

  // Small objects: antialiased strokes, one path per object, as a pen would draw them.
  static void stroke(cairo_t* cr, const Outline& outline, const Captured& object,
                     const Projection& projection, const Pen& pen) {
    const size_t count = object.count;
    auto valid = [&](uint32_t k) { return k < count && object.steps[3 * size_t(k)] != kMissing; };
    auto screen = [&](uint32_t k) {
      const uint16_t* s = object.steps.get() + 3 * size_t(k);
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
      cairo_stroke(cr);
      return;
    }
    for (uint32_t k = 0; k < count; ++k) {
      if (!valid(k)) continue;
      auto [h, v] = screen(k);
      cairo_arc(cr, h, v, pen.width, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  }

  // Large objects: every pixel an edge passes through is marked in the tile's mask, the mask is
  // widened to the pen's width, and the pen's colour laid over the marked pixels once (as one
  // stroke of a translucent pen covers each pixel once). Tiles are drawn by several threads at
  // once, each with its own scratch, each into its own tile's pixels.
  struct Pixel {
    int16_t x, y;
  };
  struct Scratch {
    std::vector<uint8_t> mask, spare;  // all clear between uses
    std::vector<Pixel> screen;
  };
  static constexpr int16_t kOff = std::numeric_limits<int16_t>::min();

  static void plot(unsigned char* data, int stride, Scratch& scratch, const Outline& outline,
                   const Captured& object, const Projection& projection, const Pen& pen, int left,
                   int top, int tile) {
    const size_t count = object.count;
    const size_t side = size_t(tile);
    if (scratch.mask.size() != side * side) scratch.mask.assign(side * side, 0);
    scratch.screen.resize(count);
    int32_t boxLowX = int32_t(side), boxHighX = -1, boxLowY = int32_t(side), boxHighY = -1;
    uint8_t* mask = scratch.mask.data();
    auto mark = [&](int32_t x, int32_t y) {
      if (uint32_t(x) < side && uint32_t(y) < side) mask[size_t(y) * side + size_t(x)] = 1;
    };
    // Pixel columns and rows within the tile; a shift keeps the truncation a floor near the
    // tile's edges, and a clamp keeps what rounding puts beyond them in 16 bits.
    constexpr double kShift = 1 << 15;
    const double offsetH = projection.offsetH - left + kShift;
    const double offsetV = projection.offsetV - top + kShift;
    auto pixel = [&](double value) {
      return int16_t(std::clamp(int32_t(value) - int32_t(kShift), -16384, 16383));
    };
    const uint16_t* steps = object.steps.get();
    Pixel* screen = scratch.screen.data();
    const bool every = outline.referenced.empty();
    for (size_t k = 0; k < count; ++k, steps += 3) {
      if (steps[0] == kMissing) {
        screen[k] = {kOff, kOff};
        continue;
      }
      const Pixel p{pixel(offsetH + steps[projection.h] * projection.factorH),
                    pixel(offsetV + steps[projection.v] * projection.factorV)};
      screen[k] = p;
      boxLowX = std::min<int32_t>(boxLowX, p.x);
      boxHighX = std::max<int32_t>(boxHighX, p.x);
      boxLowY = std::min<int32_t>(boxLowY, p.y);
      boxHighY = std::max<int32_t>(boxHighY, p.y);
      if (every || (k < outline.referenced.size() && outline.referenced[k])) mark(p.x, p.y);
    }
    // Every point was marked above; only edges longer than a pixel need the pixels between.
    auto edge = [&](Pixel a, Pixel b) {
      int32_t dx = b.x - a.x, dy = b.y - a.y;
      int32_t length = std::max(std::abs(dx), std::abs(dy));
      if (length <= 1) return;
      double sx = double(dx) / length, sy = double(dy) / length;
      for (int32_t i = 1; i < length; ++i)
        mark(a.x + int32_t(std::floor(sx * i + 0.5)), a.y + int32_t(std::floor(sy * i + 0.5)));
    };
    const uint32_t* indices = outline.indices.data();
    for (size_t loop = 0; loop + 1 < outline.starts.size(); ++loop) {
      const uint32_t* first = indices + outline.starts[loop];
      const size_t size = outline.starts[loop + 1] - outline.starts[loop];
      int32_t lowX = std::numeric_limits<int32_t>::max(), highX = kOff;
      int32_t lowY = lowX, highY = kOff;
      bool inside = true;
      for (size_t k = 0; k < size; ++k) {
        if (first[k] >= count || screen[first[k]].x == kOff) {
          inside = false;
          break;
        }
        const Pixel p = screen[first[k]];
        lowX = std::min<int32_t>(lowX, p.x);
        highX = std::max<int32_t>(highX, p.x);
        lowY = std::min<int32_t>(lowY, p.y);
        highY = std::max<int32_t>(highY, p.y);
      }
      // A polygon within a pixel and its neighbours is drawn by its points.
      if (!inside || (highX - lowX <= 1 && highY - lowY <= 1)) continue;
      for (size_t k = 0; k + 1 < size; ++k) edge(screen[first[k]], screen[first[k + 1]]);
      if (size > 2) edge(screen[first[size - 1]], screen[first[0]]);
    }

    // Edges lie within their points' box; the pen reaches its half width beyond.
    const int32_t radius = int32_t(std::lround(pen.width / 2));
    const int32_t last = int32_t(side) - 1;
    Box box{std::max(0, boxLowX - radius), std::min(last, boxHighX + radius),
            std::max(0, boxLowY - radius), std::min(last, boxHighY + radius)};
    if (box.lowX > box.highX || box.lowY > box.highY) return;
    widen(scratch, radius, side, box);

    const double a = pen.alpha;
    const double r = pen.colour.r * 255 * a, g = pen.colour.g * 255 * a, b = pen.colour.b * 255 * a;
    for (int32_t y = box.lowY; y <= box.highY; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(top + y) * size_t(stride)) + left;
      uint8_t* marks = mask + size_t(y) * side;
      for (int32_t x = box.lowX; x <= box.highX; ++x) {
        if (!marks[x]) continue;
        marks[x] = 0;
        // The sheet is opaque, so each channel blends as a premultiplied one.
        uint32_t p = row[x];
        auto blend = [&](int shift, double ink) {
          return uint32_t(double((p >> shift) & 0xFF) * (1 - a) + ink + 0.5) << shift;
        };
        row[x] = 0xFF000000u | blend(16, r) | blend(8, g) | blend(0, b);
      }
    }
  }

  struct Box {
    int32_t lowX, highX, lowY, highY;  // inclusive
  };

  // Marks every pixel within `radius` (a square) of a marked one, within the box.
  static void widen(Scratch& scratch, int32_t radius, size_t side, const Box& box) {
    if (radius <= 0) return;
    std::vector<uint8_t>& mask_ = scratch.mask;
    std::vector<uint8_t>& spare_ = scratch.spare;
    if (spare_.size() != side * side) spare_.assign(side * side, 0);
    for (int32_t y = box.lowY; y <= box.highY; ++y) {
      const uint8_t* from = mask_.data() + size_t(y) * side;
      uint8_t* to = spare_.data() + size_t(y) * side;
      for (int32_t x = box.lowX; x <= box.highX; ++x)
        if (from[x])
          for (int32_t i = std::max(box.lowX, x - radius); i <= std::min(box.highX, x + radius);
               ++i)
            to[i] = 1;
    }
    for (int32_t y = box.lowY; y <= box.highY; ++y) {
      uint8_t* row = spare_.data() + size_t(y) * side;
      for (int32_t x = box.lowX; x <= box.highX; ++x) {
        if (!row[x]) continue;
        row[x] = 0;
        for (int32_t j = std::max(box.lowY, y - radius); j <= std::min(box.highY, y + radius); ++j)
          mask_[size_t(j) * side + size_t(x)] = 1;
      }
    }
  }

  std::filesystem::path path_;
  StreamFile& file_;
  SheetOptions options_;
  const Scene* scene_ = nullptr;
  std::vector<int> targets_, controls_, drawn_;
  std::vector<Outline> outlines_;  // per drawn object
  std::vector<size_t> picked_;
  size_t next_ = 0;
  std::vector<std::vector<Captured>> captured_;  // per picked frame, per drawn object
  std::vector<int> labels_;
};

}  // namespace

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

std::unique_ptr<Output> contactSheet(StagedOutput& staged, const std::filesystem::path& path,
                                     const SheetOptions& options) {
  return std::make_unique<Sheet>(path, staged.open(path), options);
}

}  // namespace torvi::tools
