#pragma once
// Head-orientation maths of the spatial renderers: unit quaternions (w, x, y, z) in
// float64, their rotation matrices and a few conversions. Pure functions, no state,
// no allocation; safe on the real-time thread.

#include <array>

namespace zemb {

struct Quaternion {
    double w = 1.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// The components are meaningful only when valid.
struct NormalizedQuaternion {
    Quaternion q;
    bool valid = false;
};

// Row-major, for column vectors (v' = M v); meaningful only when valid.
struct RotationMatrix {
    std::array<double, 9> m{};
    bool valid = false;
};

using Vector3 = std::array<double, 3>;

// Unit length; not valid for a non-finite or (nearly) zero norm.
NormalizedQuaternion normalizeQuaternion(const Quaternion& q);
// Rotation matrix of the normalised quaternion; not valid when normalising fails.
RotationMatrix quaternionToMatrix(const Quaternion& q);
// a*wa + b*wb + c*wc, component by component.
Vector3 weightedVectorSum(const Vector3& a, const Vector3& b, const Vector3& c, double wa, double wb, double wc);
// Hamilton product a (x) b.
Quaternion quaternionProduct(const Quaternion& a, const Quaternion& b);
Quaternion quaternionConjugate(const Quaternion& q);
// Rotation by `angle` radians about `axis`; the identity for a zero or non-finite axis or angle.
Quaternion quaternionFromAxisAngle(const Vector3& axis, double angle);
// Rz(a) (x) Ry(b) (x) Rx(c).
Quaternion quaternionFromAngles(double a, double b, double c);
// Angle in radians between two orientations (q and -q are the same orientation).
double angleBetweenQuaternions(const Quaternion& p, const Quaternion& q);
// Shorter-arc spherical interpolation, t limited to [0, 1].
Quaternion quaternionSlerp(const Quaternion& a, const Quaternion& b, double t);

}  // namespace zemb
