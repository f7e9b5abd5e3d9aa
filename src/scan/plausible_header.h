// Whether a header is one a real scanner could have written. The loader
// takes any header that gives 1 to 1440 beams, as scanlist and scanview
// must; the converters that promise data (scantool's, the library's open)
// first ask this, so a text file or a block of noise is not converted
// into scans of garbage in silence.
//
// The bounds, from the data sheets of 2D scanners:
//   angular_range       (0, 360] degrees: a fan is at most a full turn
//                       (spinning scanners); every real one is wider than 0.
//   angular_resolution  at least 0.01 degrees, and dividing the range into
//                       whole steps: the finest step of 2D scanners is
//                       about 1/12 degree (SICK LMS4000: 0.0833, LMS5xx:
//                       0.1667, Hokuyo UTM-30LX: 0.25); the beams lie at
//                       whole steps from the first to the last, so the
//                       range is a whole number of steps (to the float's
//                       precision: 0.1 as a float divides 100 well enough).
//   unit                a finite number above 0: it divides every range.
// Each field is a finite float first of all.
#pragma once

#include "scan/scan_store.h"

namespace scanlist {

enum class header_fault {
    none,
    not_finite,           // field is NaN or infinite
    range_outside,        // angular_range not in (0, 360]
    resolution_too_fine,  // angular_resolution below 0.01 (or not above 0)
    not_whole_steps,      // angular_range / angular_resolution is no whole number >= 1
    unit_not_positive,    // unit not above 0
};

struct header_verdict {
    header_fault fault = header_fault::none;
    const char* field = "";  // "angular_range", "angular_resolution", "unit"
    float value = 0;         // the field's value
    double steps = 0;        // not_whole_steps: the quotient

    explicit operator bool() const { return fault == header_fault::none; }
};

// The first fault of `header`, in the order above; none for a plausible one.
header_verdict judge_header(const scan_header& header);

}  // namespace scanlist
