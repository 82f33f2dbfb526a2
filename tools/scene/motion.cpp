// Envelopes and item transforms as the host evaluates them.
#include "tools/scene/motion.h"

#include <algorithm>
#include <cmath>

#include "tools/scene/trig.h"

namespace torvi::tools {
namespace {

// Tangents are in value per span (the Hermite basis runs over s in [0, 1]).

// The TCB tangent leaving key k towards k+1; linear and stepped keys count as TCB with
// T = C = B = 0.
double tcbOutgoing(const std::vector<EnvelopeKey>& keys, size_t k) {
  const EnvelopeKey& key = keys[k];
  const bool tcb = key.shape == SpanShape::kTcb;
  const double t = tcb ? key.parameters[0] : 0, c = tcb ? key.parameters[1] : 0,
               b = tcb ? key.parameters[2] : 0;
  const double next = keys[k + 1].value - key.value;
  if (k == 0) return (1 - t) * (1 - c) * (1 - b) * next;
  const double previous = key.value - keys[k - 1].value;
  const double factor = (keys[k + 1].time - key.time) / (keys[k + 1].time - keys[k - 1].time);
  return factor * ((1 - t) * (1 + c) * (1 + b) * previous + (1 - t) * (1 - c) * (1 - b) * next);
}

// The TCB tangent arriving at key k from k-1.
double tcbIncoming(const std::vector<EnvelopeKey>& keys, size_t k) {
  const EnvelopeKey& key = keys[k];
  const bool tcb = key.shape == SpanShape::kTcb;
  const double t = tcb ? key.parameters[0] : 0, c = tcb ? key.parameters[1] : 0,
               b = tcb ? key.parameters[2] : 0;
  const double previous = key.value - keys[k - 1].value;
  if (k + 1 == keys.size()) return (1 - t) * (1 - c) * (1 + b) * previous;
  const double next = keys[k + 1].value - key.value;
  const double factor = (key.time - keys[k - 1].time) / (keys[k + 1].time - keys[k - 1].time);
  return factor * ((1 - t) * (1 - c) * (1 + b) * previous + (1 - t) * (1 + c) * (1 - b) * next);
}

// A 2-D Bezier handle (time and value offsets) as a tangent over a span of `span` seconds.
double handleTangent(double dt, double dv, double span) { return dt != 0 ? dv / dt * span : 0; }

// The tangent leaving key k (k < last), in the key's own terms.
double outgoing(const std::vector<EnvelopeKey>& keys, size_t k) {
  const EnvelopeKey& key = keys[k];
  switch (key.shape) {
    case SpanShape::kHermite:
    case SpanShape::kBezier:
      return key.parameters[4];
    case SpanShape::kBezier2D:
      return handleTangent(key.parameters[2], key.parameters[3], keys[k + 1].time - key.time);
    default:
      return tcbOutgoing(keys, k);
  }
}

// The tangent arriving at key k (k > 0).
double incoming(const std::vector<EnvelopeKey>& keys, size_t k) {
  const EnvelopeKey& key = keys[k];
  switch (key.shape) {
    case SpanShape::kHermite:
    case SpanShape::kBezier:
      return key.parameters[3];
    case SpanShape::kBezier2D:
      return handleTangent(key.parameters[0], key.parameters[1], key.time - keys[k - 1].time);
    default:
      return tcbIncoming(keys, k);
  }
}

double cubicBezier(double a, double b, double c, double d, double u) {
  const double v = 1 - u;
  return v * v * v * a + 3 * v * v * u * b + 3 * v * u * u * c + u * u * u * d;
}

// The span from key k to k+1 at a time strictly inside it.
double spanValue(const std::vector<EnvelopeKey>& keys, size_t k, double time) {
  const EnvelopeKey& from = keys[k];
  const EnvelopeKey& to = keys[k + 1];
  const double span = to.time - from.time;
  const double s = (time - from.time) / span;
  switch (to.shape) {
    case SpanShape::kStepped:
      return from.value;
    case SpanShape::kLinear:
      return from.value + s * (to.value - from.value);
    case SpanShape::kBezier2D: {
      // Control points in (time, value); a key of another shape gets a handle a third of the
      // span along its outgoing tangent.
      double outTime = span / 3, outValue = outgoing(keys, k) / 3;
      if (from.shape == SpanShape::kBezier2D) {
        outTime = from.parameters[2];
        outValue = from.parameters[3];
      }
      const double x0 = from.time, x1 = from.time + outTime, x2 = to.time + to.parameters[0],
                   x3 = to.time;
      const double y0 = from.value, y1 = from.value + outValue, y2 = to.value + to.parameters[1],
                   y3 = to.value;
      // The time curve runs from x0 < time to x3 > time, so bisection always brackets a root;
      // 60 halvings take the parameter to the last bit of a double.
      double low = 0, high = 1;
      for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (low + high);
        if (cubicBezier(x0, x1, x2, x3, mid) < time)
          low = mid;
        else
          high = mid;
      }
      return cubicBezier(y0, y1, y2, y3, 0.5 * (low + high));
    }
    default: {  // TCB, Hermite, 1-D Bezier
      const double s2 = s * s, s3 = s2 * s;
      const double h2 = 3 * s2 - 2 * s3, h1 = 1 - h2, h4 = s3 - s2, h3 = h4 - s2 + s;
      return h1 * from.value + h2 * to.value + h3 * outgoing(keys, k) + h4 * incoming(keys, k + 1);
    }
  }
}

// Inside [first key, last key].
double inside(const std::vector<EnvelopeKey>& keys, double time) {
  // The first key at or after the time.
  const auto after =
      std::lower_bound(keys.begin(), keys.end(), time,
                       [](const EnvelopeKey& key, double at) { return key.time < at; });
  if (after == keys.end()) return keys.back().value;
  if (after->time == time || after == keys.begin()) return after->value;
  return spanValue(keys, size_t(after - keys.begin()) - 1, time);
}

}  // namespace

double Envelope::evaluate(double time) const {
  if (keys.empty()) return 0;
  const EnvelopeKey& first = keys.front();
  const EnvelopeKey& last = keys.back();
  if (keys.size() == 1) return first.value;  // one key: no span to repeat or extend
  if (time >= first.time && time <= last.time) return inside(keys, time);

  const bool before = time < first.time;
  const Behavior behavior = before ? pre : post;
  const double length = last.time - first.time;
  switch (behavior) {
    case Behavior::kReset:
      return 0;
    case Behavior::kConstant:
      return before ? first.value : last.value;
    case Behavior::kLinear: {
      if (before)
        return first.value + outgoing(keys, 0) / (keys[1].time - first.time) * (time - first.time);
      const size_t n = keys.size() - 1;
      return last.value + incoming(keys, n) / (last.time - keys[n - 1].time) * (time - last.time);
    }
    default: {  // repeat, oscillate, offset repeat
      const double cycle = std::floor((time - first.time) / length);
      double wrapped = time - cycle * length;
      wrapped = std::clamp(wrapped, first.time, last.time);  // rounding at the cycle's ends
      if (behavior == Behavior::kOscillate && std::fmod(std::fabs(cycle), 2.0) == 1.0)
        wrapped = first.time + last.time - wrapped;
      double value = inside(keys, wrapped);
      if (behavior == Behavior::kOffsetRepeat) value += cycle * (last.value - first.value);
      return value;
    }
  }
}

ChannelValues evaluate(const Motion& motion, double time) {
  ChannelValues values;
  for (size_t i = 0; i < 3; ++i) {
    values.position[i] = motion.channels[kPositionX + i].evaluate(time);
    values.rotation[i] = motion.channels[kHeading + i].evaluate(time);
    const Envelope& scale = motion.channels[kScaleX + i];
    values.scale[i] = scale.keys.empty() ? 1 : scale.evaluate(time);
  }
  return values;
}

Vec3 rotate(const Vec3& rotation, const Vec3& v) {
  const double ch = cosine(rotation[0]), sh = sine(rotation[0]);
  const double cp = cosine(rotation[1]), sp = sine(rotation[1]);
  const double cb = cosine(rotation[2]), sb = sine(rotation[2]);
  // Rz(b)
  const Vec3 b{cb * v[0] - sb * v[1], sb * v[0] + cb * v[1], v[2]};
  // Rx(p)
  const Vec3 p{b[0], cp * b[1] - sp * b[2], sp * b[1] + cp * b[2]};
  // Ry(h)
  return Vec3{ch * p[0] + sh * p[2], p[1], -sh * p[0] + ch * p[2]};
}

Transform compose(const Transform& parent, const Transform& child) {
  Transform out;
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 4; ++c)
      out.m[r][c] = parent.m[r][0] * child.m[0][c] + parent.m[r][1] * child.m[1][c] +
                    parent.m[r][2] * child.m[2][c];
    out.m[r][3] += parent.m[r][3];
  }
  return out;
}

Transform localTransform(const ChannelValues& values, const Vec3& pivot) {
  // Column c of R·S is R applied to the c-th axis, scaled.
  Transform out;
  for (size_t c = 0; c < 3; ++c) {
    Vec3 axis{0, 0, 0};
    axis[c] = values.scale[c];
    const Vec3 column = rotate(values.rotation, axis);
    for (size_t r = 0; r < 3; ++r) out.m[r][c] = column[r];
  }
  // P + R·S·(v − pivot) = R·S·v + (P − R·S·pivot)
  for (size_t r = 0; r < 3; ++r)
    out.m[r][3] = values.position[r] -
                  (out.m[r][0] * pivot[0] + out.m[r][1] * pivot[1] + out.m[r][2] * pivot[2]);
  return out;
}

Motion constantMotion(const Vec3& position, const Vec3& rotation, const Vec3& scale,
                      const Vec3& pivot) {
  Motion motion;
  for (size_t i = 0; i < 3; ++i) {
    motion.channels[kPositionX + i].keys = {EnvelopeKey{position[i], 0, SpanShape::kLinear, {}}};
    motion.channels[kHeading + i].keys = {EnvelopeKey{rotation[i], 0, SpanShape::kLinear, {}}};
    motion.channels[kScaleX + i].keys = {EnvelopeKey{scale[i], 0, SpanShape::kLinear, {}}};
  }
  motion.pivot = pivot;
  return motion;
}

}  // namespace torvi::tools
