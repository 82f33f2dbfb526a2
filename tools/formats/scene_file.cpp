/*
 * Reads a scene file whole into memory and hands its text to the .lws or the JSON parser, with
 * failures to open or read it thrown as SceneError.
 */
#include "tools/formats/scene_file.h"

#include <cstdint>
#include <cstdio>

#include "tools/common/file.h"
#include "tools/formats/json_scene.h"
#include "tools/formats/lws.h"

namespace torvi::tools {
namespace {

// Far beyond any real scene; a bigger file is a mistake (or a device), not a scene.
constexpr std::uintmax_t kMaxSceneBytes = std::uintmax_t(256) << 20;

}  // namespace

Scene loadSceneFile(const std::string& path) {
  const std::string name = oneLine(path);
  RegularFile file;
  try {
    file = openRegularFile(path, "a scene file");
  } catch (const FileRefused& refused) {
    throw SceneError(name + ": " + oneLine(refused.what()));
  }
  // Checked before the text is allocated, since the buffer takes its size from the file.
  if (file.size > kMaxSceneBytes)
    throw SceneError(name + ": is " + std::to_string(file.size) + " bytes; scene files over " +
                     std::to_string(kMaxSceneBytes) + " bytes are refused");
  std::string text(size_t(file.size), '\0');
  const size_t got = std::fread(text.data(), 1, text.size(), file.stream.get());
  if (std::ferror(file.stream.get())) throw SceneError(name + ": cannot be read");
  // The file may have shrunk since its size was taken; without this the parser would see trailing
  // zero bytes.
  text.resize(got);
  if (isLwsScene(path, text)) return parseLwsScene(text, path);
  return parseJsonScene(text, path);
}

}  // namespace torvi::tools
