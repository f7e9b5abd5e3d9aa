#include "scan/damage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "scan/plausible_header.h"

namespace scanlist {

namespace {

uint32_t u32_at(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The record size of a header a scanner could have written; 0 for any other.
uint64_t record_size_of(const unsigned char* header) {
    const scan_header h{le_float(header), le_float(header + 4), le_float(header + 8)};
    if (!judge_header(h)) return 0;
    const scan_geometry g = derive_geometry(h);
    return g.valid ? 4 + 2 * static_cast<uint64_t>(g.point_count) : 0;
}

// Prefixes a counter may skip between two records it keeps (scans the
// logger dropped); more is taken for bytes that are no prefix: a prefix
// read a byte off is the counter times 256 (or less than it was).
constexpr uint32_t counter_gap = 255;
// How far past a break the walk looks for the records to go on with.
constexpr uint64_t search_records = 16;

class walk {
public:
    walk(std::span<const unsigned char> bytes, damage_report& out)
        : b_(bytes.data()), size_(bytes.size()), out_(out) {}

    void run() {
        record_ = record_size_of(b_);
        if (record_ == 0) return;
        first_record_ = record_;
        own_header_ = b_;
        out_.walked = true;
        out_.pattern = pattern_ = detect_pattern();
        add(stretch_kind::header, 0, scan_header_size);
        uint64_t pos = scan_header_size;
        if (!first_record_at(pos)) return;
        while (pos < size_) pos = step(pos);
    }

private:
    int64_t scan_at(uint64_t offset) const {
        if (offset < scan_header_size + first_record_) return -1;
        return static_cast<int64_t>((offset - scan_header_size) / first_record_) - 1;
    }
    void add(stretch_kind kind, uint64_t offset, uint64_t size) {
        if (size == 0) return;
        out_.stretches.push_back({kind, offset, size, static_cast<uint32_t>(record_)});
    }
    void name(damage_kind kind, uint64_t offset, uint64_t size, bool same = false) {
        out_.found.push_back({kind, offset, size, scan_at(offset), same});
    }

    prefix_pattern detect_pattern() const {
        const uint64_t records = size_ >= scan_header_size ? (size_ - scan_header_size) / record_ : 0;
        const uint64_t looked = std::min<uint64_t>(records, 8);
        if (looked < 2) return prefix_pattern::other;
        // The first two records set it (damage further on breaks the
        // pairs after it, not theirs); the rest must not all deny it.
        const auto prefix = [&](uint64_t k) { return u32_at(b_ + scan_header_size + k * record_); };
        uint64_t counting = 0, staying = 0, rising = 0;
        for (uint64_t k = 1; k < looked; ++k) {
            counting += prefix(k) == prefix(k - 1) + 1;
            staying += prefix(k) == prefix(k - 1);
            rising += prefix(k) > prefix(k - 1);
        }
        if (prefix(1) == prefix(0) + 1) return prefix_pattern::counter;
        if (prefix(1) == prefix(0)) return prefix_pattern::constant;
        if (2 * rising > looked - 1 && counting + staying == 0) return prefix_pattern::increasing;
        return prefix_pattern::other;
    }

    bool all_zero(uint64_t at) const {
        const unsigned char* p = b_ + at;
        return std::all_of(p, p + record_, [](unsigned char c) { return c == 0; });
    }
    // Half the beams of the record at `at` within a step of the last kept one's.
    bool continues(uint64_t at) const {
        const uint64_t beams = (record_ - 4) / 2;
        uint64_t close = 0;
        for (uint64_t i = 0; i < beams; ++i) {
            const int a = value_at(b_ + at + 4, static_cast<int>(i));
            const int was = value_at(b_ + last_ + 4, static_cast<int>(i));
            close += std::abs(a - was) <= std::max(64, std::abs(was) / 8);
        }
        return 2 * close >= beams;
    }
    // Whether a whole record at `at` follows a record of prefix `prev`.
    bool fits(uint64_t at, uint32_t prev) const {
        if (at + record_ > size_) return false;
        const uint32_t p = u32_at(b_ + at);
        bool follows = false;
        switch (pattern_) {
            case prefix_pattern::constant: follows = p == prev; break;
            case prefix_pattern::counter: follows = p > prev && p - prev <= counter_gap; break;
            case prefix_pattern::increasing: follows = p > prev; break;
            case prefix_pattern::other: follows = true; break;
        }
        if (!follows || all_zero(at)) return false;
        return pattern_ != prefix_pattern::other || continues(at);
    }
    bool same_header_at(uint64_t at) const {
        return at + scan_header_size <= size_ && std::memcmp(b_ + at, own_header_, scan_header_size) == 0;
    }
    // The record size of another header at `at`, one a scanner could have
    // written and whose first two records' prefixes count or stay: 0 for
    // none (range values may look like a header, hardly like that).
    uint64_t other_header_at(uint64_t at) const {
        if (at + scan_header_size > size_) return 0;
        const uint64_t r = record_size_of(b_ + at);
        const uint64_t first = at + scan_header_size;
        if (r == 0 || first + r + 4 > size_) return 0;
        const uint32_t p0 = u32_at(b_ + first), p1 = u32_at(b_ + first + r);
        return p1 == p0 + 1 || p1 == p0 ? r : 0;
    }
    // Whether the walk may go on at `c` after a break: its prefix is the
    // next the pattern gives after `prev` (a counter may have skipped a few)
    // and the records after it, as far as there are (up to two), follow it.
    bool resumes_at(uint64_t c, uint32_t prev) const {
        if (c + record_ > size_ || !fits(c, prev)) return false;
        const uint32_t p = u32_at(b_ + c);
        if (pattern_ == prefix_pattern::counter && p - prev > search_records + 1) return false;
        uint32_t before = p;
        for (uint64_t k = 1; k <= 2 && c + (k + 1) * record_ <= size_; ++k) {
            const uint64_t at = c + k * record_;
            const uint32_t next = u32_at(b_ + at);
            if (pattern_ == prefix_pattern::counter ? next != before + 1 : !fits(at, before)) return false;
            before = next;
        }
        return true;
    }

    // Record 0 of a recording whose header ends at `pos`: kept as it is.
    bool first_record_at(uint64_t& pos) {
        if (pos + record_ > size_) {
            tail(pos);
            pos = size_;
            return false;
        }
        keep(pos);
        pos += record_;
        return true;
    }
    void keep(uint64_t at) {
        add(stretch_kind::record, at, record_);
        prev_ = u32_at(b_ + at);
        last_ = at;
    }
    void tail(uint64_t at) {
        if (at >= size_) return;
        name(damage_kind::cut_tail, at, size_ - at);
        add(stretch_kind::dropped, at, size_ - at);
    }
    // A header at `at`: the records after it follow its geometry.
    uint64_t header(uint64_t at, uint64_t record_size, bool same) {
        name(damage_kind::inner_header, at, scan_header_size, same);
        record_ = record_size;
        own_header_ = b_ + at;
        add(stretch_kind::header, at, scan_header_size);
        uint64_t pos = at + scan_header_size;
        first_record_at(pos);
        return pos;
    }

    uint64_t step(uint64_t pos) {
        if (same_header_at(pos)) return header(pos, record_, true);
        if (pos + record_ > size_) {
            tail(pos);
            return size_;
        }
        if (all_zero(pos)) {
            const uint64_t start = pos;
            while (pos + record_ <= size_ && all_zero(pos)) pos += record_;
            name(damage_kind::zeroed_run, start, pos - start);
            add(stretch_kind::zeroed, start, pos - start);
            return pos;
        }
        if (fits(pos, prev_)) {
            const uint32_t p = u32_at(b_ + pos);
            // Right after a kept record (zeroed ones count on in silence).
            if (pattern_ == prefix_pattern::counter && p != prev_ + 1 && after_kept_record())
                name(damage_kind::counter_gap, pos, p - prev_ - 1);
            keep(pos);
            return pos + record_;
        }
        return resync(pos);
    }

    // The walk broke at `pos`: the record kept last may hold the damage.
    // The first place after its prefix where a header stands, or a record
    // that follows it and is followed in turn, is where the walk goes on.
    // Whether the stretch before `pos` is the record kept last (not a run
    // of zeros or a header's), which the damage may then be in.
    bool after_kept_record() const {
        return !out_.stretches.empty() && out_.stretches.back().kind == stretch_kind::record &&
               out_.stretches.back().offset == last_;
    }

    uint64_t resync(uint64_t pos) {
        const uint64_t from = after_kept_record() ? last_ + 4 : pos;
        const uint64_t to = std::min(size_, pos + search_records * record_ + scan_header_size);
        for (uint64_t c = from; c < to; ++c) {
            const bool same = same_header_at(c);
            const uint64_t other = same ? record_ : other_header_at(c);
            if (other != 0) {
                drop_before(pos, c);
                return header(c, other, same);
            }
            if (c == pos || !resumes_at(c, prev_)) continue;
            drop_before(pos, c);
            keep(c);
            return c + record_;
        }
        // Nothing to go on with: the rest is dropped.
        name(damage_kind::inserted, pos, size_ - pos);
        add(stretch_kind::dropped, pos, size_ - pos);
        return size_;
    }
    // The bytes from the record kept last (or from `pos`, where the walk
    // goes on right there) to `c`, where it goes on, are dropped.
    void drop_before(uint64_t pos, uint64_t c) {
        if (c == pos) return;  // a header just where a record was due: nothing lost
        // The last kept record, right before, is damaged: it loses its
        // stretch. After anything else the dropped bytes start at `pos`.
        uint64_t start = pos;
        if (after_kept_record()) {
            start = last_;
            out_.stretches.pop_back();
        }
        if (c < pos) name(damage_kind::lost, start, pos - c);
        else name(damage_kind::inserted, start, c - pos);
        add(stretch_kind::dropped, start, c - start);
    }

    const unsigned char* b_;
    uint64_t size_;
    damage_report& out_;
    const unsigned char* own_header_ = nullptr;
    uint64_t record_ = 0;
    uint64_t first_record_ = 0;
    prefix_pattern pattern_ = prefix_pattern::other;
    uint32_t prev_ = 0;
    uint64_t last_ = 0;
};

}  // namespace

damage_report find_damage(std::span<const unsigned char> bytes) {
    damage_report report;
    if (bytes.size() < scan_header_size) return report;
    walk(bytes, report).run();
    return report;
}

}  // namespace scanlist
