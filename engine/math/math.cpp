/*
 * Implements vector, quaternion and 4x4 matrix math, with angles in degrees at the public
 * functions. to_matrix and from_matrix convert rotations between quaternions and 3x3 matrices, and
 * look_rotation, euler_angles and Mat4::rotation build on them. Matrices are stored as
 * m[column][row] and multiply column vectors, so the rightmost factor of a product acts first.
 * Near-zero lengths and determinants are tested before the divisions they would spoil, and lead to
 * fallback results.
 */
#include "engine/math/math.h"

namespace engine {
namespace {

// Row-major 3x3 rotation matrix of a unit quaternion: r[row][col].
void to_matrix(Quat q, float r[3][3]) {
  // The formulas hold for length 1 only. euler_angles normalizes first, while Mat4::rotation
  // passes its quaternion on unchanged and so needs a unit one.
  float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  r[0][0] = 1 - 2 * (yy + zz);
  r[0][1] = 2 * (xy - wz);
  r[0][2] = 2 * (xz + wy);
  r[1][0] = 2 * (xy + wz);
  r[1][1] = 1 - 2 * (xx + zz);
  r[1][2] = 2 * (yz - wx);
  r[2][0] = 2 * (xz - wy);
  r[2][1] = 2 * (yz + wx);
  r[2][2] = 1 - 2 * (xx + yy);
}

// Undoes to_matrix for a pure rotation. Each branch divides by four times one component, chosen to
// be well away from zero: w for a positive trace, otherwise the one with the largest diagonal
// entry. A half turn about x has diagonal 1, -1, -1 and trace -1, so the second branch gives s = 4
// and x = 1.
Quat from_matrix(const float r[3][3]) {
  Quat q;
  float trace = r[0][0] + r[1][1] + r[2][2];
  if (trace > 0) {
    // The trace of a rotation matrix is 4w² - 1, so s is 4w.
    float s = std::sqrt(trace + 1.0f) * 2;
    q = {(r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s, 0.25f * s};
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    float s = std::sqrt(1.0f + r[0][0] - r[1][1] - r[2][2]) * 2;
    q = {0.25f * s, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s, (r[2][1] - r[1][2]) / s};
  } else if (r[1][1] > r[2][2]) {
    float s = std::sqrt(1.0f + r[1][1] - r[0][0] - r[2][2]) * 2;
    q = {(r[0][1] + r[1][0]) / s, 0.25f * s, (r[1][2] + r[2][1]) / s, (r[0][2] - r[2][0]) / s};
  } else {
    float s = std::sqrt(1.0f + r[2][2] - r[0][0] - r[1][1]) * 2;
    q = {(r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, 0.25f * s, (r[1][0] - r[0][1]) / s};
  }
  return q.normalized();
}

// Brings an angle into 0 to 360, excluding 360: -90 becomes 270. Results within 1e-4 of a full
// turn become 0, so a tiny negative rounding error does not show up as almost 360.
float wrap_degrees(float d) {
  d = std::fmod(d, 360.0f);
  if (d < 0) d += 360.0f;
  if (d >= 360.0f - 1e-4f) d = 0;
  return d;
}

}  // namespace

// Quaternions hold the half angle: 90 degrees about (0, 1, 0) gives about (0, 0.707, 0, 0.707).
Quat Quat::angle_axis(float degrees, Vec3 axis) {
  Vec3 n = axis.normalized();
  float half = degrees * kDegToRad * 0.5f;
  float s = std::sin(half);
  return {n.x * s, n.y * s, n.z * s, std::cos(half)};
}

// The rightmost factor acts first: d.z about forward, then d.x about right, then d.y about up.
// euler_angles takes rotations apart in this same order, so the two must change together.
Quat Quat::euler(Vec3 d) {
  return angle_axis(d.y, Vec3::up()) * angle_axis(d.x, Vec3::right()) *
         angle_axis(d.z, Vec3::forward());
}

// Builds three perpendicular unit axes as matrix columns, with f as the third, so local z turns to
// face forward. up is only a hint: u is recomputed from f and r.
Quat Quat::look_rotation(Vec3 forward, Vec3 up) {
  Vec3 f = forward.normalized();
  if (f.length() == 0) return identity();
  Vec3 r = cross(up, f).normalized();
  if (r.length() == 0) r = cross(Vec3::forward(), f).normalized();  // forward parallel to up
  // Still zero when up and the direction both lie along Vec3::forward(); right is perpendicular to
  // that.
  if (r.length() == 0) r = Vec3::right();
  Vec3 u = cross(f, r);
  float m[3][3] = {{r.x, u.x, f.x}, {r.y, u.y, f.y}, {r.z, u.z, f.z}};
  return from_matrix(m);
}

Vec3 Quat::euler_angles() const {
  float r[3][3];
  to_matrix(normalized(), r);
  // For the order used by euler(), r[1][2] is minus the sine of the x angle. Rounding can push it
  // just past 1, where asin returns NaN, hence the clamp.
  float sx = std::clamp(-r[1][2], -1.0f, 1.0f);
  float x = std::asin(sx);
  float y, z;
  // Both pairs below share the factor cos(x), which cancels in atan2 but vanishes near 90 degrees,
  // leaving only rounding noise.
  if (std::fabs(sx) < 0.99999f) {
    y = std::atan2(r[0][2], r[2][2]);
    z = std::atan2(r[1][0], r[1][1]);
  } else {  // gimbal lock: fold the roll into the yaw
    y = std::atan2(-r[2][0], r[0][0]);
    z = 0;
  }
  return {wrap_degrees(x * kRadToDeg), wrap_degrees(y * kRadToDeg), wrap_degrees(z * kRadToDeg)};
}

Quat Quat::normalized() const {
  float l = std::sqrt(x * x + y * y + z * z + w * w);
  if (l < 1e-12f) return identity();
  return {x / l, y / l, z / l, w / l};
}

// Rotates v without building a matrix, as v + 2w(u × v) + 2u × (u × v), where t is the doubled
// inner cross product. q must have unit length, since nothing here divides by it.
Vec3 operator*(Quat q, Vec3 v) {
  Vec3 u{q.x, q.y, q.z};
  Vec3 t = cross(u, v) * 2.0f;
  return v + t * q.w + cross(u, t);
}

namespace {

// Some unit vector perpendicular to the unit vector `v`.
Vec3 any_perpendicular(Vec3 v) {
  // This product vanishes when v lies along right; up then serves as the second axis.
  Vec3 p = cross(v, Vec3::right());
  if (p.length() < 1e-4f) p = cross(v, Vec3::up());
  return p.normalized();
}

}  // namespace

Quat Quat::from_to(Vec3 from, Vec3 to) {
  Vec3 a = from.normalized(), b = to.normalized();
  if (a == Vec3{} || b == Vec3{}) return identity();
  float d = std::clamp(dot(a, b), -1.0f, 1.0f);
  // Opposite vectors have no unique turning axis and their cross product is near zero, so a half
  // turn about some perpendicular is used.
  if (d < -0.999999f) return angle_axis(180.0f, any_perpendicular(a));
  Vec3 c = cross(a, b);
  // The cross product and 1 + d are the wanted quaternion scaled by twice the cosine of the half
  // angle; normalizing removes that factor without trigonometry.
  return Quat{c.x, c.y, c.z, 1.0f + d}.normalized();
}

float angle_between(Vec3 a, Vec3 b) {
  float la = a.length(), lb = b.length();
  if (la < 1e-12f || lb < 1e-12f) return 0;
  // atan2 of the cross and dot products keeps small angles exact.
  return std::atan2(cross(a, b).length(), dot(a, b)) * kRadToDeg;
}

// onto need not be a unit vector, as its squared length is divided out: (3, 4, 0) onto (2, 0, 0)
// gives 2 * 6 / 4 = 3 in x. A near-zero onto gives the zero vector.
Vec3 project(Vec3 v, Vec3 onto) {
  float ll = dot(onto, onto);
  return ll < 1e-24f ? Vec3{} : onto * (dot(v, onto) / ll);
}

// Direction and length are interpolated separately. Halfway from (2, 0, 0) to (0, 4, 0) lies a
// vector of length 3 at 45 degrees. Near-zero or nearly parallel inputs have no usable axis and
// are blended linearly.
Vec3 slerp(Vec3 a, Vec3 b, float t) {
  t = clamp01(t);
  float la = a.length(), lb = b.length();
  if (la < 1e-12f || lb < 1e-12f) return lerp(a, b, t);
  Vec3 ua = a / la, ub = b / lb;
  float angle = angle_between(ua, ub);
  if (angle < 1e-4f) return lerp(a, b, t);
  Vec3 axis = cross(ua, ub);
  // Small angles have already returned, so a vanishing cross product here means opposite vectors.
  axis = axis.length() < 1e-6f ? any_perpendicular(ua) : axis.normalized();
  return (Quat::angle_axis(angle * t, axis) * ua) * lerp(la, lb, t);
}

// a keeps its direction and b loses its part along a. If nothing remains, because b is zero or
// parallel to a, some perpendicular replaces it.
void orthonormalize(Vec3& a, Vec3& b) {
  a = a.normalized();
  Vec3 rest = b - a * dot(b, a);
  if (rest.length() < 1e-6f) rest = any_perpendicular(a.length() > 0 ? a : Vec3::forward());
  b = rest.normalized();
}

float angle_between(Quat a, Quat b) {
  // atan2 of the relative rotation stays exact near zero, where acos of a dot product does not.
  Quat r = a.normalized().inverse() * b.normalized();
  // v is the sine of half the angle and |r.w| its cosine. The absolute value treats q and -q as
  // the same rotation, keeping the result within 0 to 180.
  float v = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  return 2.0f * std::atan2(v, std::fabs(r.w)) * kRadToDeg;
}

Quat slerp(Quat a, Quat b, float t) {
  t = clamp01(t);
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation, so negating b picks the shorter way round.
  if (d < 0) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  // Below about 1.8 degrees of theta, sin(theta) is too close to 0 to divide by; a normalized
  // linear blend is nearly identical there.
  if (d > 0.9995f) {
    return Quat{lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.z, b.z, t), lerp(a.w, b.w, t)}
        .normalized();
  }
  float theta = std::acos(d);
  float s = std::sin(theta);
  float wa = std::sin((1 - t) * theta) / s, wb = std::sin(t * theta) / s;
  return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

// The offset fills the fourth column, which transform multiplies by w: points (w = 1) move,
// directions (w = 0) do not.
Mat4 Mat4::translation(Vec3 t) {
  Mat4 m;
  m.m[3][0] = t.x;
  m.m[3][1] = t.y;
  m.m[3][2] = t.z;
  return m;
}

Mat4 Mat4::rotation(Quat q) {
  float r[3][3];
  to_matrix(q, r);
  Mat4 m;
  // r is indexed by row first and m by column first, so the indices swap.
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m.m[c][row] = r[row][c];
  return m;
}

Mat4 Mat4::scaling(Vec3 s) {
  Mat4 m;
  m.m[0][0] = s.x;
  m.m[1][1] = s.y;
  m.m[2][2] = s.z;
  return m;
}

Mat4 Mat4::trs(Vec3 t, Quat r, Vec3 s) {
  return translation(t) * rotation(r) * scaling(s);
}

// The camera looks along +z: m[2][3] copies z into w, and dividing by it maps depth n to -1 and f
// to 1. With n = 1 and f = 3 the depth terms are 2 and -3, so z = 3 gives (6 - 3) / 3 = 1. n and f
// must differ.
Mat4 Mat4::perspective(float fov_y_degrees, float aspect, float n, float f) {
  float k = 1.0f / std::tan(fov_y_degrees * kDegToRad * 0.5f);
  Mat4 m;
  m.m[0][0] = k / aspect;
  m.m[1][1] = k;
  m.m[2][2] = (f + n) / (f - n);
  m.m[3][2] = -2 * f * n / (f - n);
  m.m[2][3] = 1;
  m.m[3][3] = 0;
  return m;
}

// Maps each range onto -1 to 1 and leaves w alone: with l = 0 and r = 10, x = 10 gives 0.2 * 10 -
// 1 = 1. Opposite bounds must differ.
Mat4 Mat4::orthographic(float l, float r, float b, float t, float n, float f) {
  Mat4 m;
  m.m[0][0] = 2 / (r - l);
  m.m[1][1] = 2 / (t - b);
  m.m[2][2] = 2 / (f - n);
  m.m[3][0] = -(r + l) / (r - l);
  m.m[3][1] = -(t + b) / (t - b);
  m.m[3][2] = -(f + n) / (f - n);
  return m;
}

Vec4 Mat4::transform(Vec4 v) const {
  const float in[4] = {v.x, v.y, v.z, v.w};
  float out[4];
  for (int r = 0; r < 4; ++r)
    out[r] = m[0][r] * in[0] + m[1][r] * in[1] + m[2][r] * in[2] + m[3][r] * in[3];
  return {out[0], out[1], out[2], out[3]};
}

Vec3 Mat4::transform_point(Vec3 p) const {
  Vec4 v = transform({p.x, p.y, p.z, 1});
  // Projection matrices leave w different from 1, which needs the division; at w = 0 the undivided
  // coordinates are returned.
  if (v.w != 0 && v.w != 1) return {v.x / v.w, v.y / v.w, v.z / v.w};
  return {v.x, v.y, v.z};
}

Vec3 Mat4::transform_direction(Vec3 d) const {
  Vec4 v = transform({d.x, d.y, d.z, 0});
  return {v.x, v.y, v.z};
}

Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 out;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[k][r] * b.m[c][k];
      out.m[c][r] = s;
    }
  return out;
}

// Divides the matrix of cofactors, already transposed, by the determinant. Flat indexing suits the
// column-first storage because inverting a transpose equals transposing the inverse.
Mat4 Mat4::inverse() const {
  const float* a = &m[0][0];
  float inv[16];
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
           a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] -
           a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
           a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] -
            a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] -
           a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
           a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
           a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
            a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
           a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
           a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
            a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
            a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
           a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
           a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
            a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
            a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  Mat4 out;
  // A matrix this close to singular yields a default Mat4, so callers get no failure signal. The
  // limit is absolute: a uniform scale of 1e-7 has determinant 1e-21 and falls below it.
  if (std::fabs(det) < 1e-20f) return out;
  float* o = &out.m[0][0];
  for (int i = 0; i < 16; ++i) o[i] = inv[i] / det;
  return out;
}

std::ostream& operator<<(std::ostream& out, Vec2 v) {
  return out << '(' << v.x << ", " << v.y << ')';
}
std::ostream& operator<<(std::ostream& out, Vec3 v) {
  return out << '(' << v.x << ", " << v.y << ", " << v.z << ')';
}
std::ostream& operator<<(std::ostream& out, Quat q) {
  return out << '(' << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ')';
}

}  // namespace engine
