// The module's servers as the host names them, and when each server that owns a slot of the
// registry claims it. Pure constants, so that torvi-check counts slots in the plug-in's order.
#pragma once

inline constexpr const char* kHandlerClass = "DisplacementHandler";
inline constexpr const char* kInterfaceClass = "DisplacementInterface";

inline constexpr const char* kTargetServer = "TorviPoints";
inline constexpr const char* kMorphServer = "TorviMorph";
inline constexpr const char* kControlServer = "TorviControl";

// When a slot owner claims its slot: at once (at create and at every load, sized by the object's
// point count then), or at its first evaluate after create or load (sized by the point count of
// that pass's newTime). In a scene's first frame the claims thus come in this order: every
// kNow owner as the scene is loaded, in the scene's object order; then every kAtNextEvaluate
// owner as the frame evaluates it, in the evaluation order.
enum class ClaimTime { kNow, kAtNextEvaluate };

struct SlotOwnerServer {
  const char* server;
  ClaimTime when;
};
inline constexpr SlotOwnerServer kSlotOwners[] = {
    {kTargetServer, ClaimTime::kNow},
    {kMorphServer, ClaimTime::kAtNextEvaluate},
};
inline constexpr ClaimTime kTargetClaim = ClaimTime::kNow;
inline constexpr ClaimTime kMorphClaim = ClaimTime::kAtNextEvaluate;
