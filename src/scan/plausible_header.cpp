#include "scan/plausible_header.h"

#include <cmath>
#include <utility>

namespace scanlist {

namespace {

constexpr double widest_fan = 360;
constexpr float finest_step = 0.01f;  // compared as the float the header holds
// Two floats of 24-bit mantissas divided: their quotient is off a whole
// number by at most a few parts in 2^24 of it; 2^-20 leaves room.
constexpr double step_tolerance = 1.0 / (1 << 20);

header_verdict fault(header_fault f, const char* field, float value) {
    header_verdict v;
    v.fault = f;
    v.field = field;
    v.value = value;
    return v;
}

}  // namespace

header_verdict judge_header(const scan_header& h) {
    for (const auto& [name, value] : {std::pair{"angular_range", h.angular_range},
                                      std::pair{"angular_resolution", h.angular_resolution},
                                      std::pair{"unit", h.unit}})
        if (!std::isfinite(value)) return fault(header_fault::not_finite, name, value);
    const double range = h.angular_range, resolution = h.angular_resolution;
    if (!(range > 0 && range <= widest_fan))
        return fault(header_fault::range_outside, "angular_range", h.angular_range);
    if (!(h.angular_resolution >= finest_step))
        return fault(header_fault::resolution_too_fine, "angular_resolution", h.angular_resolution);
    const double steps = range / resolution;
    const double whole = std::round(steps);
    if (whole < 1 || std::fabs(steps - whole) > whole * step_tolerance) {
        header_verdict v = fault(header_fault::not_whole_steps, "angular_resolution",
                                 h.angular_resolution);
        v.steps = steps;
        return v;
    }
    if (!(h.unit > 0)) return fault(header_fault::unit_not_positive, "unit", h.unit);
    return {};
}

}  // namespace scanlist
