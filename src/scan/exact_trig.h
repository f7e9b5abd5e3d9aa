// Correctly rounded sine and cosine of a double: the double nearest the
// exact value (ties to even), so every build of the beam table holds the
// same bits whatever maths library the platform brings.
//
// Defined for every finite double; NaN and infinities give NaN. Only IEEE
// double additions, subtractions, multiplications and divisions (evaluated
// in double precision, without fused multiply-adds) and integer arithmetic
// are used, never the platform's sin or cos.
#pragma once

#include <optional>

namespace scanlist {

struct sin_cos {
    double sin;
    double cos;
};

double correctly_rounded_sin(double x);
double correctly_rounded_cos(double x);
sin_cos correctly_rounded_sincos(double x);

// The slow path on its own: the same correctly rounded results, computed
// in big-integer fixed point with as many bits as the rounding needs. The
// functions above fall back to it when their double-double result is too
// near a rounding boundary; exposed so the tests can check it everywhere.
sin_cos multiprecision_sincos(double x);

// The fast path's parts, exposed so the tests can hold its error bound and
// its rounding decision against an independent reference.
namespace exact_trig_detail {

// A value known to lie within err of hi + lo.
struct bounded {
    double hi, lo, err;
};
struct bounded_sin_cos {
    bounded sin, cos;
};

// Double-double sin x and cos x with rigorous error bounds, for finite
// |x| >= 2^-27. Up to 2^20 the reduction subtracts chunks of pi/2; above,
// it multiplies by 2/pi to 1280 bits in integers. An x whose reduced
// argument lies within about 2^-200 of 0 (none is known among doubles)
// gets an infinite bound: the slow path decides it.
bounded_sin_cos double_double_sincos(double x);

// hi, when every real within err of hi + lo rounds to hi (to nearest,
// ties to even); nothing when that is not certain (always for hi == 0).
// For finite hi, lo and err >= 0.
std::optional<double> round_if_certain(bounded v);

}  // namespace exact_trig_detail

}  // namespace scanlist
