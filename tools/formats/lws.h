// The host's own text scene files (.lws, versions 2 to 5): the objects and nulls with their
// object files, item IDs, parents, pivots and keyed motion, the frame range, and each object's
// plug-in blocks with the exact lines they hold.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tools/scene/scene.h"

namespace torvi::tools {

// Finds the object file a scene line names: `written` is the path as the line gives it (with
// either separator), `scenePath` the scene file. The regular file it stands for, or none.
using ObjectFileFinder = std::function<std::optional<std::string>(const std::string& written,
                                                                  const std::string& scenePath)>;

// The host's search: the path as it is when absolute, else relative to the scene's folder, then
// to each folder above it in turn (a scene in Content/Scenes/ finds Objects/arm.lwo in
// Content/). Backslashes are separators. A drive or share path (C:\Arm\Objects\arm.lwo,
// \\server\share\...) that is not on this machine is found by its tail the same way, the longest
// tail first (Arm/Objects/arm.lwo, then Objects/arm.lwo, then arm.lwo).
std::optional<std::string> findObjectFile(const std::string& written, const std::string& scenePath);

// Parses a scene file's text; `path` names the file in messages (as "PATH:LINE: ...") and anchors
// the object files, which must exist (they are not opened here). Throws SceneError.
Scene parseLwsScene(const std::string& text, const std::string& path);
Scene parseLwsScene(const std::string& text, const std::string& path, const ObjectFileFinder& find);

// Whether a file is read as a scene of the host's: its name ends in ".lws" (in any case) or its
// first line is "LWSC".
bool isLwsScene(const std::string& path, const std::string& text);

}  // namespace torvi::tools
