// The work folder of a bake: its plan, each chunk's outputs and logs, what --resume finds there,
// and the join that turns the chunks' caches into the final ones.
#pragma once

#include <string>
#include <vector>

#include "tools/farm/plan.h"

namespace torvi::tools::farm {

// Refuses a work folder that holds something else than torvi-farm's own files, or one made for
// another bake when it is to be resumed. Returns the plan found there, if any.
std::optional<Plan> checkWorkFolder(const Plan& plan, bool resume);

// The chunks whose outputs are missing or do not read back whole, for --resume. Throws PlanError
// naming the file for a chunk cache that holds another rig (another point count) or other frames
// than its chunk's (times, first frame or step).
std::vector<size_t> chunksToRun(const Plan& plan);

// Writes plan.json and the chunk and log folders. A fresh bake (not resumed) first removes what an
// earlier bake left in the folder; a resumed one removes the outputs of the chunks it runs again.
void prepareWorkFolder(const Plan& plan, const std::vector<size_t>& toRun, bool fresh);

// The join, run once every chunk has ended well: joins each cache's chunks with torvi-cache into
// the work folder, then moves the final caches and OBJ frames into place. A chunk whose outputs
// are missing is named and nothing final is written. Returns the exit status.
int joinChunks(const Plan& plan);

// The first output of the chunk that is not there (its file name), "" when all of them are.
std::string firstMissingOutput(const Plan& plan, const Chunk& chunk);

// The chunks by number and frames for a message: "chunk 2 (frames 14-20), chunk 4 (frames 28-30)".
std::string describeChunks(const Plan& plan, const std::vector<size_t>& chunks);

}  // namespace torvi::tools::farm
