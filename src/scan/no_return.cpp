#include "scan/no_return.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace scanlist {

namespace {

// A scan's values, as the store holds them: little-endian int16.
int16_t raw_at(const unsigned char* values, int i) {
    int16_t v;
    std::memcpy(&v, values + 2 * i, 2);  // little-endian hosts: the value itself
    if constexpr (std::endian::native != std::endian::little) v = value_at(values, i);
    return v;
}

}  // namespace

greatest_reading find_greatest_reading(const scan_store& store, clipped_run run,
                                       no_return_rule rule) {
    greatest_reading r;
    const int64_t from = std::max<int64_t>(run.from, 0);
    const int64_t to = std::min<int64_t>(run.to, int64_t{store.scan_count} - 1);
    if (from > to) return r;
    const int n = store.point_count;
    r.beams = static_cast<uint64_t>(to - from + 1) * static_cast<uint64_t>(n);
    // One walk over the store, scan by scan: each scan's greatest return
    // in a loop without a branch a value could steer, in 16-bit lanes
    // (`rule` with its limit as an int16: no return is 0 or above
    // `above`), and only where it reaches the greatest so far, its count
    // and what lies below it, from the scan still in the nearest cache.
    // A value equal to a return is a return.
    constexpr int none = -32769;  // below every int16
    constexpr int16_t lowest = INT16_MIN;
    const int16_t above = rule.max_range() > 0 ? static_cast<int16_t>(rule.max_range() - 1) : INT16_MAX;
    int greatest = none;
    uint64_t count = 0;
    int next = 0;  // the greatest positive return below `greatest`
    for (int64_t s = from; s <= to; ++s) {
        const unsigned char* values = store.scan_values(static_cast<int32_t>(s));
        int top = lowest;  // an int, which the compiler keeps in 16-bit lanes
        for (int i = 0; i < n; ++i) {
            const int16_t v = raw_at(values, i);
            const int16_t kept = (v == 0) | (v > above) ? lowest : v;
            top = kept > top ? kept : top;
        }
        const auto top16 = static_cast<int16_t>(top);
        if (top16 == lowest) {
            // The lowest int16 is a return (negative); without one the
            // scan has none.
            bool held = false;
            for (int i = 0; i < n; ++i) held = held || raw_at(values, i) == lowest;
            if (!held) top = none;
        }
        if (top < greatest) {
            next = std::max(next, top);
            continue;
        }
        uint32_t in_scan = 0;
        int16_t below = 0;
        for (int i = 0; i < n; ++i) {
            const int16_t v = raw_at(values, i);
            in_scan += v == top16 ? 1 : 0;
            const int16_t under = (v != 0) & (v <= above) & (v < top16) ? v : int16_t{0};
            below = under > below ? under : below;
        }
        if (top == none) in_scan = 0;
        if (top > greatest) {
            next = std::max(int{below}, greatest);
            count = 0;
            greatest = top;
        } else {
            next = std::max(next, int{below});
        }
        count += in_scan;
    }
    if (greatest == none) return r;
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
