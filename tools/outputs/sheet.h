// The contact sheet: one tile per drawn frame, the target objects as dark wireframes over the
// control objects in colour, all tiles seen through the same orthographic view.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tools/outputs/output.h"

namespace torvi::tools {

#ifndef TORVI_CONTACT_SHEET
#define TORVI_CONTACT_SHEET 1
#endif
// What --png says in a build without the contact sheet, which needs cairo and libpng.
inline constexpr const char* kNoContactSheet =
    "--png: the contact sheet is not in this build: it needs cairo and libpng, which the "
    "Windows tools go without (torvi-run on Linux draws it)";
inline constexpr const char* kNoContactSheetHelp =
    "Not in the Windows build: the contact sheet needs cairo and libpng (torvi-run on Linux "
    "draws it; --preview gives a page)";

struct SheetOptions {
  int tileSize = 240;  // pixels, square
  int columns = 0;     // 0: about as many as rows
  int maxTiles = 64;   // longer runs show evenly spaced frames, the first and last among them
};

// What the options may be.
inline constexpr int kMinTile = 64, kMaxTile = 4096;
inline constexpr int kMaxColumns = 1024;
inline constexpr int kMaxTiles = 4096;
inline constexpr long long kMaxSide = 32767;        // what cairo draws on
inline constexpr long long kMaxPixels = 1LL << 28;  // 1 GiB of image

// Empty when a sheet of these options for a run of `frames` frames can be drawn; otherwise one
// line naming the option and what is wrong.
std::string checkSheetOptions(const SheetOptions& options, size_t frames);

// --png FILE: keeps only the frames it draws (at most maxTiles), each drawn object's points as
// 16-bit coordinates within the frame's bounds, and draws and writes the sheet when the run is
// over. Throws OutputError naming the file when it cannot be written.
std::unique_ptr<Output> contactSheet(StagedOutput& staged, const std::filesystem::path& path,
                                     const SheetOptions& options);

// The frames (indices into the run) a sheet of at most maxTiles tiles draws.
std::vector<size_t> pickFrames(size_t count, int maxTiles);

}  // namespace torvi::tools
