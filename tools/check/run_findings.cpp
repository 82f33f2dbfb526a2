/*
 * Words each message a run showed as a finding and appends it to the scene's findings, in the
 * order the run lists them.
 */
#include "tools/check/run_findings.h"

#include "tools/scene/scene.h"

namespace torvi::tools::check {

Finding hostMessageFinding(const ShownMessage& message) {
  Finding finding;
  finding.kind = FindingKind::kHostMessage;
  finding.frame = message.frame;
  finding.message = "the host showed the " + message.kind + " " + quotedName(message.line1);
  if (message.line2) finding.message += " / " + quotedName(*message.line2);
  // Tests whether a frame is set, not its value, so a message at frame 0 still names its frame.
  finding.message += message.frame ? " at frame " + std::to_string(*message.frame)
                                   : std::string(" before the first frame");
  return finding;
}

Findings runFindings(Findings scene, const RunResult& result) {
  for (const ShownMessage& message : result.messages) scene.push_back(hostMessageFinding(message));
  return scene;
}

}  // namespace torvi::tools::check
