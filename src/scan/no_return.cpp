#include "scan/no_return.h"

#include <algorithm>

namespace scanlist {

greatest_reading find_greatest_reading(const scan_store& store, clipped_run run,
                                       no_return_rule rule) {
    greatest_reading r;
    const int64_t from = std::max<int64_t>(run.from, 0);
    const int64_t to = std::min<int64_t>(run.to, int64_t{store.scan_count} - 1);
    if (from > to) return r;
    const int n = store.point_count;
    r.beams = static_cast<uint64_t>(to - from + 1) * static_cast<uint64_t>(n);
    // Two passes without a branch a value could steer, which the compiler
    // turns into vector code: the greatest return, then its count and what
    // lies below it (a value equal to a return is a return).
    constexpr int none = -32769;  // below every int16
    const no_return_rule each = rule;  // a local copy: nothing in the loops can change it
    int greatest = none;
    for (int64_t s = from; s <= to; ++s) {
        const unsigned char* values = store.scan_values(static_cast<int32_t>(s));
        int top = none;
        for (int i = 0; i < n; ++i) {
            const int v = value_at(values, i);
            top = std::max(top, each(static_cast<int16_t>(v)) ? none : v);
        }
        greatest = std::max(greatest, top);
    }
    if (greatest == none) return r;
    uint64_t count = 0;
    int next = 0;
    for (int64_t s = from; s <= to; ++s) {
        const unsigned char* values = store.scan_values(static_cast<int32_t>(s));
        uint32_t in_scan = 0;
        int below = 0;
        for (int i = 0; i < n; ++i) {
            const int v = value_at(values, i);
            in_scan += v == greatest ? 1 : 0;
            below = std::max(below, !each(static_cast<int16_t>(v)) && v < greatest ? v : 0);
        }
        count += in_scan;
        next = std::max(next, below);
    }
    r.any = true;
    r.greatest = static_cast<int16_t>(greatest);
    r.greatest_beams = count;
    r.has_next = next > 0;
    r.next = static_cast<int16_t>(next);
    return r;
}

bool looks_like_no_echo(const greatest_reading& r) {
    if (!r.any || !r.has_next || r.greatest <= 0) return false;
    const bool pile = r.greatest_beams >= 2 &&
                      (r.greatest_beams >= no_echo_least_beams ||
                       r.greatest_beams * 100 >= r.beams * no_echo_least_percent);
    return pile && int32_t{r.greatest} >= 2 * int32_t{r.next};
}

}  // namespace scanlist
