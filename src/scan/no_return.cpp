#include "scan/no_return.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/thread_limit.h"

namespace scanlist {

namespace {

// One stretch of the run: its greatest return (`none` without one), the
// beams that hold it and the greatest positive return below it (0: none).
constexpr int none = -32769;  // below every int16
struct stretch_reading {
    int greatest = none;
    uint64_t count = 0;
    int next = 0;
};

// A scan's values, as the store holds them: little-endian int16.
int16_t raw_at(const unsigned char* values, int i) {
    int16_t v;
    std::memcpy(&v, values + 2 * i, 2);  // little-endian hosts: the value itself
    if constexpr (std::endian::native != std::endian::little) v = value_at(values, i);
    return v;
}

stretch_reading read_stretch(const scan_store& store, int64_t from, int64_t to,
                             no_return_rule rule) {
    const int n = store.point_count;
    // A scan at a time, while it is in the nearest cache: its greatest
    // return in a loop without a branch a value could steer, in 16-bit
    // lanes (`rule` with its limit as an int16: no return is 0 or above
    // `above`), and only where that reaches the greatest so far, its count
    // and what lies below it. A value equal to a return is a return.
    constexpr int16_t lowest = INT16_MIN;
    const int16_t above = rule.max_range() > 0 ? static_cast<int16_t>(rule.max_range() - 1) : INT16_MAX;
    stretch_reading r;
    for (int64_t s = from; s <= to; ++s) {
        const unsigned char* values = store.scan_values(static_cast<int32_t>(s));
        int top = lowest;  // an int, which the compiler keeps in 16-bit lanes
        for (int i = 0; i < n; ++i) {
            const int16_t v = raw_at(values, i);
            const int16_t kept = ((v == 0) | (v > above)) ? lowest : v;
            top = kept > top ? kept : top;
        }
        const auto top16 = static_cast<int16_t>(top);
        if (top16 == lowest) {
            // The lowest int16 is a return (negative); without one the
            // scan has none.
            bool held = false;
            for (int i = 0; i < n; ++i) held = held || raw_at(values, i) == lowest;
            if (!held) continue;
        }
        if (top < r.greatest) {  // all of the scan lies below: its top stands for it
            r.next = std::max(r.next, top);
            continue;
        }
        uint32_t in_scan = 0;
        int16_t below = 0;
        for (int i = 0; i < n; ++i) {
            const int16_t v = raw_at(values, i);
            in_scan += v == top16 ? 1 : 0;
            const int16_t under = ((v != 0) & (v <= above) & (v < top16)) ? v : int16_t{0};
            below = under > below ? under : below;
        }
        if (top > r.greatest) {  // a new greatest: the one before is now below it
            r.next = std::max(int{below}, r.greatest);
            r.greatest = top;
            r.count = in_scan;
        } else {
            r.count += in_scan;
            r.next = std::max(r.next, int{below});
        }
    }
    return r;
}

// The stretches' reading as one: below the greatest of all, a stretch's
// own greatest return counts as well as what lies below it.
stretch_reading merged(const stretch_reading* parts, size_t count) {
    stretch_reading r;
    for (size_t k = 0; k < count; ++k) r.greatest = std::max(r.greatest, parts[k].greatest);
    for (size_t k = 0; k < count; ++k) {
        const stretch_reading& p = parts[k];
        if (p.greatest == none) continue;
        if (p.greatest == r.greatest) {
            r.count += p.count;
            r.next = std::max(r.next, p.next);
        } else {
            r.next = std::max(r.next, std::max(p.greatest, 0));
        }
    }
    return r;
}

// A stretch short enough that a thread would cost more than it saves.
constexpr uint64_t least_beams_a_thread = uint64_t{1} << 22;

}  // namespace

greatest_reading find_greatest_reading(const scan_store& store, clipped_run run,
                                       no_return_rule rule, const thread_leave* threads) {
    greatest_reading r;
    const int64_t from = std::max<int64_t>(run.from, 0);
    const int64_t to = std::min<int64_t>(run.to, int64_t{store.scan_count} - 1);
    if (from > to) return r;
    const uint64_t scans = static_cast<uint64_t>(to - from + 1);
    r.beams = scans * static_cast<uint64_t>(store.point_count);

    constexpr size_t most = 8;
    size_t parts = 1;
    if (threads != nullptr && threads->may_start_thread != nullptr)
        parts = std::min<size_t>({threads_for_run(most), most,
                                  static_cast<size_t>(r.beams / least_beams_a_thread) + 1,
                                  static_cast<size_t>(scans)});
    stretch_reading readings[most];
    std::thread helpers[most];
    const auto stretch = [&](size_t k) {
        const int64_t a = from + static_cast<int64_t>(scans * k / parts);
        const int64_t b = from + static_cast<int64_t>(scans * (k + 1) / parts) - 1;
        readings[k] = read_stretch(store, a, b, rule);
    };
    for (size_t k = 1; k < parts; ++k) {
        if (!threads->may_start_thread(threads->context)) break;
        try {
            helpers[k] = std::thread(stretch, k);
        } catch (...) {
            break;  // the calling thread reads what no helper took
        }
    }
    for (size_t k = 0; k < parts; ++k)
        if (!helpers[k].joinable()) stretch(k);
    for (size_t k = 1; k < parts; ++k)
        if (helpers[k].joinable()) helpers[k].join();

    const stretch_reading whole = merged(readings, parts);
    if (whole.greatest == none) return r;
    r.any = true;
    r.greatest = static_cast<int16_t>(whole.greatest);
    r.greatest_beams = whole.count;
    r.has_next = whole.next > 0;
    r.next = static_cast<int16_t>(whole.next);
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
