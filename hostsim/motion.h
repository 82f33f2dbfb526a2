// The emulator evaluates its items' motion with the scene's motion model (tools/scene/motion.h);
// these are the emulator's names for it.
#pragma once

#include "tools/scene/motion.h"

namespace hostsim {

using torvi::tools::Behavior;
using torvi::tools::Channel;
using torvi::tools::ChannelValues;
using torvi::tools::compose;
using torvi::tools::constantMotion;
using torvi::tools::Envelope;
using torvi::tools::EnvelopeKey;
using torvi::tools::evaluate;
using torvi::tools::localTransform;
using torvi::tools::Motion;
using torvi::tools::rotate;
using torvi::tools::SpanShape;
using torvi::tools::Transform;
using torvi::tools::Vec3;
using enum torvi::tools::Channel;

}  // namespace hostsim
