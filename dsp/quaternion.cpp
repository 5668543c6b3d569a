#include "dsp/quaternion.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {
double dot(const Quaternion& a, const Quaternion& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }
}  // namespace

NormalizedQuaternion normalizeQuaternion(const Quaternion& q) {
    NormalizedQuaternion result;
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!std::isfinite(n) || n <= 1e-12) return result;
    result.q = {q.w / n, q.x / n, q.y / n, q.z / n};
    result.valid = true;
    return result;
}

RotationMatrix quaternionToMatrix(const Quaternion& q) {
    RotationMatrix r;
    const NormalizedQuaternion n = normalizeQuaternion(q);
    if (!n.valid) return r;
    const double w = n.q.w, x = n.q.x, y = n.q.y, z = n.q.z;
    r.m = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
           2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
           2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    r.valid = true;
    return r;
}

Vector3 weightedVectorSum(const Vector3& a, const Vector3& b, const Vector3& c, double wa, double wb, double wc) {
    Vector3 out{};
    for (int i = 0; i < 3; ++i) out[i] = a[i] * wa + b[i] * wb + c[i] * wc;
    return out;
}

Quaternion quaternionProduct(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quaternion quaternionConjugate(const Quaternion& q) { return {q.w, -q.x, -q.y, -q.z}; }

Quaternion quaternionFromAxisAngle(const Vector3& axis, double angle) {
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (!(n > 0.0) || !std::isfinite(n) || !std::isfinite(angle)) return {};
    const double s = std::sin(angle / 2) / n;
    return {std::cos(angle / 2), axis[0] * s, axis[1] * s, axis[2] * s};
}

Quaternion quaternionFromAngles(double a, double b, double c) {
    const Quaternion rz = quaternionFromAxisAngle({0, 0, 1}, a);
    const Quaternion ry = quaternionFromAxisAngle({0, 1, 0}, b);
    const Quaternion rx = quaternionFromAxisAngle({1, 0, 0}, c);
    return quaternionProduct(quaternionProduct(rz, ry), rx);
}

double angleBetweenQuaternions(const Quaternion& p, const Quaternion& q) {
    const NormalizedQuaternion np = normalizeQuaternion(p), nq = normalizeQuaternion(q);
    if (!np.valid || !nq.valid) return 0.0;
    const double d = std::clamp(std::fabs(dot(np.q, nq.q)), 0.0, 1.0);
    return 2.0 * std::acos(d);
}

Quaternion quaternionSlerp(const Quaternion& a, const Quaternion& bIn, double t) {
    t = std::clamp(t, 0.0, 1.0);
    Quaternion b = bIn;
    double d = dot(a, b);
    if (d < 0.0) {
        b = {-b.w, -b.x, -b.y, -b.z};
        d = -d;
    }
    double wa = 1.0 - t, wb = t;
    if (d < 0.999999999) {
        const double theta = std::acos(std::clamp(d, -1.0, 1.0));
        const double s = std::sin(theta);
        wa = std::sin((1.0 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    const Quaternion sum{a.w * wa + b.w * wb, a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb};
    const NormalizedQuaternion n = normalizeQuaternion(sum);
    return n.valid ? n.q : b;
}

}  // namespace zemb
