#include "scan/recover.h"

#include <cstring>

namespace scanlist {

namespace {

// Why the walk dropped the stretch at `offset`: the damage that begins there.
const char* dropped_reason(const damage_report& report, uint64_t offset) {
    for (const damage& d : report.found) {
        if (d.offset != offset) continue;
        switch (d.kind) {
            case damage_kind::inserted: return "inserted bytes";
            case damage_kind::lost: return "lost bytes";
            case damage_kind::cut_tail: return "cut tail";
            default: break;
        }
    }
    return "not records";
}

}  // namespace

recovery recover_records(std::span<const unsigned char> bytes, bool keep_zeroed) {
    recovery r;
    const damage_report report = find_damage(bytes);
    if (!report.walked) {
        if (!bytes.empty()) r.account.push_back({0, bytes.size(), false, "not records"});
        r.dropped_bytes = bytes.size();
        return r;
    }
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    const unsigned char* header = nullptr;  // of the recording being written
    bool first_record = false;
    for (const stretch& s : report.stretches) {
        switch (s.kind) {
            case stretch_kind::header: {
                const bool same = header != nullptr && std::memcmp(header, bytes.data() + s.offset, 12) == 0;
                if (header != nullptr && same) {
                    // Joined with its own header: one recording; the header goes.
                    r.account.push_back({s.offset, s.size, false, "inner header"});
                    break;
                }
                header = bytes.data() + s.offset;
                r.outputs.emplace_back(data + s.offset, s.size);
                r.account.push_back({s.offset, s.size, true, "header"});
                first_record = true;
                break;
            }
            case stretch_kind::record:
                r.outputs.back().append(data + s.offset, s.size);
                r.account.push_back({s.offset, s.size, true, "records"});
                if (!first_record) ++r.kept_records;
                first_record = false;
                break;
            case stretch_kind::zeroed:
                r.account.push_back({s.offset, s.size, keep_zeroed, "zeroed records"});
                if (keep_zeroed) {
                    r.outputs.back().append(data + s.offset, s.size);
                    r.kept_records += s.record_size > 0 ? s.size / s.record_size : 0;
                } else {
                    r.dropped_bytes += s.size;
                }
                break;
            case stretch_kind::dropped:
                r.account.push_back({s.offset, s.size, false, dropped_reason(report, s.offset)});
                r.dropped_bytes += s.size;
                break;
        }
    }
    // Neighbours of one kind and fate are one piece.
    std::vector<recovered_piece> merged;
    for (const recovered_piece& p : r.account) {
        if (!merged.empty() && merged.back().kept == p.kept &&
            std::strcmp(merged.back().reason, p.reason) == 0 && std::strcmp(p.reason, "records") == 0 &&
            merged.back().offset + merged.back().size == p.offset)
            merged.back().size += p.size;
        else
            merged.push_back(p);
    }
    r.account = std::move(merged);
    return r;
}

}  // namespace scanlist
