// What torvi-run tells of the scene it ran: the findings of torvi-check's scene check, then every
// message the host showed, with its frame.
#pragma once

#include "tools/check/findings.h"
#include "tools/run/run.h"

namespace torvi::tools::check {

Finding hostMessageFinding(const ShownMessage& message);

// The scene's findings followed by one for each message of the run.
Findings runFindings(Findings scene, const RunResult& result);

}  // namespace torvi::tools::check
