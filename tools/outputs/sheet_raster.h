// The contact sheet's raster: the legend and the tiles' frames, and each kept object drawn into
// its tiles, small objects as antialiased strokes, large ones by plotting their pixels.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <cairo.h>

#include "tools/outputs/sheet_capture.h"
#include "tools/outputs/sheet_layout.h"

namespace torvi::tools::sheet {

struct Colour {
  double r, g, b;
};
inline constexpr std::array<Colour, 6> kControlColours = {{{0.90, 0.45, 0.10},
                                                           {0.15, 0.45, 0.85},
                                                           {0.20, 0.65, 0.30},
                                                           {0.65, 0.30, 0.75},
                                                           {0.85, 0.20, 0.35},
                                                           {0.10, 0.65, 0.70}}};
inline constexpr Colour kTargetColour = {0.08, 0.08, 0.10};

// How each kind of object is drawn: its pen width and opacity.
struct Pen {
  Colour colour;
  double width, alpha;
};
// Control c's pen (a broad translucent one in its colour), and the targets' (thin and dark).
Pen controlPen(size_t c);
Pen targetPen();

// Objects with more edges than this are drawn by plotting their pixels, not by cairo's strokes:
// at a tile's size their edges are mostly shorter than a pixel, where antialiasing shows nothing
// and cairo would take far longer than the frames took to run.
inline constexpr size_t kStrokedEdges = 1 << 15;

// The white sheet, the legend (each name in its colour) and every tile's frame and label.
void paintFrame(cairo_t* cr, const Layout& layout,
                const std::vector<std::pair<std::string, Colour>>& legend,
                const std::vector<int>& labels);

// A small object in one tile: one path of antialiased strokes, as a pen would draw it (an object
// without polygons as dots).
void strokeObject(cairo_t* cr, const Outline& outline, const KeptPoints& object,
                  const Projection& projection, const Pen& pen);

// A large object in each of its tiles (tiles[t] in tile t; null: not drawn), by marking every
// pixel an edge passes through, widening the marks to the pen's width and laying the pen's colour
// over each marked pixel once (as one stroke of a translucent pen covers each pixel once). Tiles
// are drawn by several threads at once, each into its own tile's pixels.
void plotObject(cairo_surface_t* surface, const Layout& layout, const Outline& outline,
                const std::vector<const KeptPoints*>& tiles,
                const std::vector<Projection>& projections, const Pen& pen);

}  // namespace torvi::tools::sheet
