#include "tools/outputs/sheet_png.h"

#include <bit>
#include <string>

#include <png.h>

namespace torvi::tools::sheet {

void writePng(cairo_surface_t* surface, StreamFile& file, const std::filesystem::path& path) {
  // libpng at its fast setting: a sheet is mostly white, and cairo's own writer compresses it
  // for longer than the frames of a large rig take to run.
  cairo_surface_flush(surface);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(cairo_image_surface_get_width(surface));
  image.height = png_uint_32(cairo_image_surface_get_height(surface));
  // Cairo keeps each pixel as one native 32-bit word, alpha in the high byte.
  image.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  image.flags = PNG_IMAGE_FLAG_FAST;
  // Into the file made for it: libpng never opens a name of its own.
  if (!png_image_write_to_stdio(&image, file.stdioStream(), 0,
                                cairo_image_surface_get_data(surface),
                                png_int_32(cairo_image_surface_get_stride(surface)), nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    throw OutputError(path.string() + ": cannot be written: " + why);
  }
}

}  // namespace torvi::tools::sheet
