// Which range values are no return, and when a recording's greatest
// reading looks like a sensor's "no echo" value: the one rule the picture,
// every export and the reports read a raw value by.
//
// No return is a raw 0, and, when a limit R is given (--max-range R, 1 to
// 32767), every raw value of at least R. A negative raw value is never no
// return: the file stores signed values, the listing writes them as they
// are, and a reading is left out only when the rule says so.
//
// A laser of this kind reports "no echo" as its greatest reading, so a
// recording may hold a pile of beams at exactly its greatest raw value,
// far beyond every wall. The greatest reading looks like such a value
// when both hold:
//   - it is held by at least 2 beams, and by at least 50 beams or at least
//     1% of the beams looked at (zeros included);
//   - it is positive and at least twice the next greatest reading, the
//     greatest positive return below it (without one, it is no pile).
// Nothing sets such a pile aside on its own: the reports name the
// --max-range that would, and the picture only keeps it from stretching
// its frame.
#pragma once

#include <cstdint>

#include "platform/file_system.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist {

class no_return_rule {
public:
    // A raw 0 only.
    constexpr no_return_rule() = default;
    // A raw 0 and every raw value of at least max_range (1 .. 32767); 0 or
    // less: a raw 0 only.
    constexpr explicit no_return_rule(int32_t max_range)
        : first_(max_range > 0 && max_range < no_limit ? max_range : no_limit) {}

    // No side effects, so loops over a scan's values can take several at once.
    constexpr bool operator()(int16_t raw) const { return raw == 0 || raw >= first_; }

    // The limit given, or 0 when there is none.
    constexpr int32_t max_range() const { return first_ < no_limit ? first_ : 0; }

private:
    static constexpr int32_t no_limit = 32768;  // above every int16: no limit
    int32_t first_ = no_limit;                  // the first raw value that is no return
};

// The greatest reading among the returns of a run, and what stands below it.
struct greatest_reading {
    uint64_t beams = 0;           // beams looked at, no return included
    bool any = false;             // whether any beam is a return
    int16_t greatest = 0;         // the greatest return
    uint64_t greatest_beams = 0;  // the beams that hold it
    bool has_next = false;        // whether there is a positive return below it
    int16_t next = 0;             // the greatest positive return below it
};

// Over scans run.from..run.to of the store (clipped), the returns by `rule`.
// With `threads`, a long run is shared out over one thread per core (up to
// eight) where they may start: a pass over a whole recording that follows
// its conversion. The reading is the same either way.
greatest_reading find_greatest_reading(const scan_store& store, clipped_run run,
                                       no_return_rule rule = no_return_rule{},
                                       const thread_leave* threads = nullptr);

// Pile sizes of the no-echo rule above.
constexpr uint64_t no_echo_least_beams = 50;
constexpr uint64_t no_echo_least_percent = 1;

// Whether the greatest reading looks like the sensor's no-echo value (the
// rule above); --max-range with that value sets it aside.
bool looks_like_no_echo(const greatest_reading& reading);

}  // namespace scanlist
