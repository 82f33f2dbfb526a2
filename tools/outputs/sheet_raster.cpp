/*
 * Draws the sheet's background and the kept objects onto a cairo image. paintFrame whitens the
 * whole surface, so it has to come before any object. strokeObject hands an object's loops to
 * cairo as one path, while plotObject writes pixels itself: its threads take tiles from a shared
 * counter, and for each one plotTile marks points and edges in a byte mask, widens the marks to
 * the pen and blends them into the image. Each thread has its own Scratch, and tiles do not
 * overlap, so the pixel writes need no lock.
 */
#include "tools/outputs/sheet_raster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

namespace torvi::tools::sheet {
namespace {

// A position relative to its tile's top left corner; it may lie outside the tile.
struct Pixel {
  int16_t x, y;
};
// What one thread needs to plot a tile.
struct Scratch {
  // Users clear the marks they consume rather than the whole buffer, so a mark left outside the
  // blended box would show up in the next tile this thread draws.
  std::vector<uint8_t> mask, spare;  // all clear between uses
  std::vector<Pixel> screen;
};
// Stored for a missing point. It is -32768, below the -16384 that markPoints clamps to, so no real
// position can equal it.
constexpr int16_t kOff = std::numeric_limits<int16_t>::min();

// Empty when a low end exceeds its high end.
struct Box {
  int32_t lowX, highX, lowY, highY;  // inclusive
};

// Marks every pixel within `radius` (a square) of a marked one, within the box.
void widen(Scratch& scratch, int32_t radius, size_t side, const Box& box) {
  // A radius of 0 leaves the marks one pixel wide, and the spare buffer is then never allocated.
  if (radius <= 0) return;
  std::vector<uint8_t>& mask = scratch.mask;
  std::vector<uint8_t>& spare = scratch.spare;
  if (spare.size() != side * side) spare.assign(side * side, 0);
  // The square is spread in two passes, first along rows into the spare buffer, then along columns
  // back into the mask. With radius 2 one mark becomes a run of 5, then a block of 25. Writing the
  // runs straight into the mask would make this loop spread its own new marks again.
  for (int32_t y = box.lowY; y <= box.highY; ++y) {
    const uint8_t* from = mask.data() + size_t(y) * side;
    uint8_t* to = spare.data() + size_t(y) * side;
    for (int32_t x = box.lowX; x <= box.highX; ++x)
      if (from[x])
        for (int32_t i = std::max(box.lowX, x - radius); i <= std::min(box.highX, x + radius); ++i)
          to[i] = 1;
  }
  for (int32_t y = box.lowY; y <= box.highY; ++y) {
    uint8_t* row = spare.data() + size_t(y) * side;
    for (int32_t x = box.lowX; x <= box.highX; ++x) {
      if (!row[x]) continue;
      // Cleared as it is read, so the spare buffer is empty again for the next tile.
      row[x] = 0;
      for (int32_t j = std::max(box.lowY, y - radius); j <= std::min(box.highY, y + radius); ++j)
        mask[size_t(j) * side + size_t(x)] = 1;
    }
  }
}

// Each point's pixel within the tile into scratch.screen (kOff for a missing one), the points
// that polygons name marked in the mask; the box around all of them (empty: none).
Box markPoints(Scratch& scratch, const Outline& outline, const KeptPoints& object,
               const Projection& projection, int left, int top, size_t side) {
  const size_t count = object.count;
  scratch.screen.resize(count);
  // Starts inverted, so an object with no finite point returns an empty box.
  int32_t boxLowX = int32_t(side), boxHighX = -1, boxLowY = int32_t(side), boxHighY = -1;
  uint8_t* mask = scratch.mask.data();
  // Pixel columns and rows within the tile; a shift keeps the truncation a floor near the
  // tile's edges, and a clamp keeps what rounding puts beyond them in 16 bits.
  constexpr double kShift = 1 << 15;
  const double offsetH = projection.offsetH - left + kShift;
  const double offsetV = projection.offsetV - top + kShift;
  // With the shift, -0.4 becomes 32767.6, truncates to 32767 and comes back as -1, outside the
  // tile; plain truncation would put it in column 0.
  auto pixel = [&](double value) {
    return int16_t(std::clamp(int32_t(value) - int32_t(kShift), -16384, 16383));
  };
  const uint16_t* steps = object.steps.get();
  Pixel* screen = scratch.screen.data();
  const bool every = outline.referenced.empty();
  for (size_t k = 0; k < count; ++k, steps += 3) {
    // Testing one step is enough: keepPoints sets all three to kMissing together, and a finite
    // point's steps stop at 65534.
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
    // Points that no polygon names still get a position and widen the box, but no mark. The
    // unsigned casts turn a negative coordinate into a huge one, so one comparison rejects both
    // sides of the tile.
    if ((every || (k < outline.referenced.size() && outline.referenced[k])) &&
        uint32_t(p.x) < side && uint32_t(p.y) < side)
      mask[size_t(p.y) * side + size_t(p.x)] = 1;
  }
  return {boxLowX, boxHighX, boxLowY, boxHighY};
}

// Marks the pixels between the points of every edge longer than a pixel (the points themselves
// are marked already); a polygon within a pixel and its neighbours is left to its points.
void markEdges(Scratch& scratch, const Outline& outline, size_t count, size_t side) {
  uint8_t* mask = scratch.mask.data();
  const Pixel* screen = scratch.screen.data();
  auto mark = [&](int32_t x, int32_t y) {
    if (uint32_t(x) < side && uint32_t(y) < side) mask[size_t(y) * side + size_t(x)] = 1;
  };
  // Steps one pixel at a time along the longer direction and rounds the other, leaving no gaps:
  // from (0, 0) to (4, 2) it marks (1, 1), (2, 1) and (3, 2). The early return also keeps a zero
  // length out of the division.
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
      // One missing or out of range point drops the edges of the whole loop; its other points keep
      // the marks markPoints gave them.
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
    // No edge of such a small loop has a pixel between its ends. outlineOf skips empty polygons,
    // so the bounds have been set by at least one point here.
    if (!inside || (highX - lowX <= 1 && highY - lowY <= 1)) continue;
    for (size_t k = 0; k + 1 < size; ++k) edge(screen[first[k]], screen[first[k + 1]]);
    // Two points make a single line, which closing would only retrace.
    if (size > 2) edge(screen[first[size - 1]], screen[first[0]]);
  }
}

// Lays the pen's colour over every marked pixel of the box, clearing the marks.
void blendMarked(unsigned char* data, int stride, Scratch& scratch, const Pen& pen, const Box& box,
                 int left, int top, size_t side) {
  uint8_t* mask = scratch.mask.data();
  const double a = pen.alpha;
  // The ink is scaled by alpha once here. For a red of 0.90 at alpha 0.45 it is 103.275; over
  // white, 255 * 0.55 = 140.25 is added, and the pixel's red becomes 244.
  const double r = pen.colour.r * 255 * a, g = pen.colour.g * 255 * a, b = pen.colour.b * 255 * a;
  for (int32_t y = box.lowY; y <= box.highY; ++y) {
    // The stride counts bytes but left counts pixels, so left is added after the cast.
    uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(top + y) * size_t(stride)) + left;
    uint8_t* marks = mask + size_t(y) * side;
    for (int32_t x = box.lowX; x <= box.highX; ++x) {
      if (!marks[x]) continue;
      // Clearing here restores the empty mask that the next tile relies on.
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

// One large object into one tile.
void plotTile(unsigned char* data, int stride, Scratch& scratch, const Outline& outline,
              const KeptPoints& object, const Projection& projection, const Pen& pen, int left,
              int top, int tile) {
  const size_t side = size_t(tile);
  if (scratch.mask.size() != side * side) scratch.mask.assign(side * side, 0);
  // Has to run before markEdges, which reads the pixel positions it leaves in scratch.screen.
  const Box points = markPoints(scratch, outline, object, projection, left, top, side);
  markEdges(scratch, outline, object.count, side);
  // Edges lie within their points' box; the pen reaches its half width beyond.
  const int32_t radius = int32_t(std::lround(pen.width / 2));
  const int32_t last = int32_t(side) - 1;
  // Clipped to the tile, so that neither the widening nor the blending reaches a neighbour's
  // pixels, which another thread may be writing.
  Box box{std::max(0, points.lowX - radius), std::min(last, points.highX + radius),
          std::max(0, points.lowY - radius), std::min(last, points.highY + radius)};
  // Marks are made only inside both the tile and the points' box, so an empty box means the mask
  // is still clear.
  if (box.lowX > box.highX || box.lowY > box.highY) return;
  widen(scratch, radius, side, box);
  blendMarked(data, stride, scratch, pen, box, left, top, side);
}

}  // namespace

Pen controlPen(size_t c) { return Pen{kControlColours[c % kControlColours.size()], 4.0, 0.45}; }
// In plotTile half of 0.8 rounds to radius 0, a one pixel line, and alpha 1 replaces whatever lies
// beneath.
Pen targetPen() { return Pen{kTargetColour, 0.8, 1.0}; }

void paintFrame(cairo_t* cr, const Layout& layout,
                const std::vector<std::pair<std::string, Colour>>& legend,
                const std::vector<int>& labels) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 13);
  double x = 8;
  for (const auto& [text, colour] : legend) {
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_move_to(cr, x, 20);
    cairo_show_text(cr, text.c_str());
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // Moves on by the text's own advance plus a gap; the legend does not wrap.
    x += extents.x_advance + 14;
  }
  const int tile = layout.tile;
  for (size_t t = 0; t < labels.size(); ++t) {
    auto [left, top] = tileCorner(layout, t);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_set_line_width(cr, 1);
    // Half pixel offsets centre the one pixel line on pixel centres, so it stays sharp and inside
    // the tile: at 240 pixels it runs from 0.5 to 239.5.
    cairo_rectangle(cr, left + 0.5, top + 0.5, tile - 1, tile - 1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, left + 6, top + 15);
    std::string text = "frame " + std::to_string(labels[t]);
    cairo_show_text(cr, text.c_str());
  }
}

// All usable loops go into one path that is stroked once, so a translucent pen does not darken
// where edges cross or are shared. Unlike the plotted objects, a loop with a missing point is left
// out entirely.
void strokeObject(cairo_t* cr, const Outline& outline, const KeptPoints& object,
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
  // Reached when no loop could be drawn, either because there are none or because each has a
  // missing point. The pen's width serves as the dot's radius, and filling per point empties the
  // path, so no line joins one dot to the next.
  for (uint32_t k = 0; k < count; ++k) {
    if (!valid(k)) continue;
    auto [h, v] = screen(k);
    cairo_arc(cr, h, v, pen.width, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

void plotObject(cairo_surface_t* surface, const Layout& layout, const Outline& outline,
                const std::vector<const KeptPoints*>& tiles,
                const std::vector<Projection>& projections, const Pen& pen) {
  // Cairo must finish its pending drawing before the pixels are touched directly, and be told of
  // the change afterwards.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::atomic<size_t> next{0};
  auto work = [&](Scratch& scratch) {
    // The atomic increment gives each tile index to exactly one thread, and a thread that finishes
    // early simply takes more.
    for (size_t t; (t = next++) < tiles.size();) {
      if (!tiles[t]) continue;
      auto [left, top] = tileCorner(layout, t);
      plotTile(data, stride, scratch, outline, *tiles[t], projections[t], pen, left, top,
               layout.tile);
    }
  };
  // hardware_concurrency may return 0 when the count is unknown, hence the 1.
  const size_t helpers =
      std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, tiles.size()});
  // Sized before any thread starts, because the threads hold references to its elements and
  // growing it would move them.
  std::vector<Scratch> scratch(std::max<size_t>(helpers, 1));
  std::vector<std::thread> threads;
  try {
    for (size_t h = 1; h < helpers; ++h) threads.emplace_back(work, std::ref(scratch[h]));
  } catch (const std::system_error&) {
    // Fewer threads, then: the tiles are shared among those there are.
  }
  // The calling thread draws too, so the sheet is completed even if no helper could be started.
  work(scratch[0]);
  // The helpers use this function's locals by reference, so they must end before it returns.
  for (std::thread& thread : threads) thread.join();
  cairo_surface_mark_dirty(surface);
}

}  // namespace torvi::tools::sheet
