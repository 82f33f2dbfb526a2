// The contact sheet's PNG: the drawn image encoded by libpng into the file staged for it.
#pragma once

#include <filesystem>

#include <cairo.h>

#include "tools/common/staged.h"

namespace torvi::tools::sheet {

// Writes the image (cairo's ARGB32) into the file; OutputError naming `path` when it cannot.
void writePng(cairo_surface_t* surface, StreamFile& file, const std::filesystem::path& path);

}  // namespace torvi::tools::sheet
