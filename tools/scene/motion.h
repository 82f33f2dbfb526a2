// The motion model of the scene, as the host evaluates an item's motion: one envelope per channel
// (position, rotation, scale), evaluated once per item and frame and composed, with the item's
// pivot and its parents, into one affine transform per item. The scene readers fill it and the
// emulator evaluates it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "tools/common/vec3.h"

namespace torvi::tools {

// The shape of the span that ends at a key (the span between keys k and k+1 takes the shape of
// key k+1). The values are the scene file's.
enum class SpanShape : int {
  kTcb = 0,
  kHermite = 1,
  kBezier = 2,  // one-dimensional Bezier, evaluated as Hermite
  kLinear = 3,
  kStepped = 4,  // holds the value of the key before
  kBezier2D = 5,
};

// What an envelope does before its first and after its last key. The values are the file's.
enum class Behavior : int {
  kReset = 0,     // 0
  kConstant = 1,  // the end key's value
  kRepeat = 2,
  kOscillate = 3,     // repeat, mirrored in every other cycle
  kOffsetRepeat = 4,  // repeat, shifted by the first-to-last difference once per cycle
  kLinear = 5,        // along the end key's tangent
};

struct EnvelopeKey {
  double value = 0;
  double time = 0;  // seconds
  SpanShape shape = SpanShape::kTcb;
  // p1..p6 as the file gives them. TCB: tension, continuity, bias in p1..p3. Hermite and 1-D
  // Bezier: incoming and outgoing tangent in p4, p5. 2-D Bezier: incoming handle as time and
  // value offsets in p1, p2, outgoing in p3, p4.
  std::array<double, 6> parameters{};
};

struct Envelope {
  std::vector<EnvelopeKey> keys;  // in ascending time
  Behavior pre = Behavior::kConstant;
  Behavior post = Behavior::kConstant;

  // The value at a time; an envelope without keys gives 0, one with a single key that key's
  // value at every time. Tangents: a TCB key's from its tension, continuity and bias (p1..p3;
  // the tangents a file stores for it are not used); a linear or stepped key's as a TCB key's
  // with all three 0; a Hermite or 1-D Bezier key's from p4, p5; a 2-D Bezier key's from its
  // handles. The linear behaviour runs along the end key's tangent (outgoing at the first key,
  // incoming at the last).
  double evaluate(double time) const;
};

enum Channel : int {
  kPositionX = 0,
  kPositionY,
  kPositionZ,
  kHeading,  // radians
  kPitch,
  kBank,
  kScaleX,
  kScaleY,
  kScaleZ,
  kChannelCount
};

// The envelopes of an item's channels, one per Channel. Most items of a large scene (nulls, props
// that stand still) key none of them, so the nine are held apart from the item and made only when
// one is written to: reading leaves them unmade, and reads them as envelopes without keys.
class Channels {
 public:
  using Envelopes = std::array<Envelope, kChannelCount>;

  Channels() = default;
  Channels(const Channels& other)
      : made_(other.made_ ? std::make_unique<Envelopes>(*other.made_) : nullptr) {}
  Channels(Channels&&) noexcept = default;
  Channels& operator=(const Channels& other) {
    if (this != &other) made_ = other.made_ ? std::make_unique<Envelopes>(*other.made_) : nullptr;
    return *this;
  }
  Channels& operator=(Channels&&) noexcept = default;

  const Envelope& operator[](size_t channel) const { return all()[channel]; }
  Envelope& operator[](size_t channel) { return made()[channel]; }
  static constexpr size_t size() { return kChannelCount; }
  Envelopes::const_iterator begin() const { return all().begin(); }
  Envelopes::const_iterator end() const { return all().end(); }

 private:
  const Envelopes& all() const {
    static const Envelopes kUnkeyed{};
    return made_ ? *made_ : kUnkeyed;
  }
  Envelopes& made() {
    if (!made_) made_ = std::make_unique<Envelopes>();
    return *made_;
  }

  std::unique_ptr<Envelopes> made_;
};

// An item's keyed motion. A channel without keys is 0 (a scale channel 1).
struct Motion {
  Channels channels;
  Vec3 pivot{0, 0, 0};  // in the item's own coordinates: what it turns and scales about
};

// The channels of a motion at one time.
struct ChannelValues {
  Vec3 position{0, 0, 0};
  Vec3 rotation{0, 0, 0};  // heading, pitch, bank in radians
  Vec3 scale{1, 1, 1};
};
ChannelValues evaluate(const Motion& motion, double time);

// world = linear · v + offset, one 3×4 matrix.
struct Transform {
  std::array<std::array<double, 4>, 3> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

  Vec3 apply(const Vec3& v) const {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2] + m[0][3],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2] + m[1][3],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2] + m[2][3]};
  }
};
// this = parent · child: child's transform first, then the parent's.
Transform compose(const Transform& parent, const Transform& child);
// An item's own transform: v ↦ P + Ry(h)·Rx(p)·Rz(b)·(S ⊙ (v − pivot)).
Transform localTransform(const ChannelValues& values, const Vec3& pivot);

// Ry(h)·Rx(p)·Rz(b)·v, for rotation = (heading, pitch, bank) in radians.
Vec3 rotate(const Vec3& rotation, const Vec3& v);

// Motions for tests: every channel constant.
Motion constantMotion(const Vec3& position, const Vec3& rotation, const Vec3& scale = {1, 1, 1},
                      const Vec3& pivot = {0, 0, 0});

}  // namespace torvi::tools
