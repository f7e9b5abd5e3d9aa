// Damage found and named: ten kinds of damage at the start, the middle and
// the end of the bundled example and of generated recordings of 181, 361
// and 1440 beams. For each, the walk names the kind, offset and scan, and
// the records it keeps are the original's minus exactly the damaged ones;
// check says it at its level.
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scan/damage.h"
#include "tool_run.h"
#include "tool_test_support.h"

namespace {

using namespace scantool_test;
using scanlist::damage_kind;
using scanlist::stretch_kind;

// A scan file held in memory: a 12-byte header, then records of one fixed size. The counts and
// offsets below rest on that layout. records() leaves out an incomplete tail by integer division,
// and bytes must hold at least the header or the unsigned subtraction wraps.
struct recording {
    std::string name;
    std::string bytes;
    size_t record;  // bytes a record
    size_t records() const { return (bytes.size() - 12) / record; }
    size_t at(size_t k) const { return 12 + k * record; }
    std::string record_bytes(size_t k) const { return bytes.substr(at(k), record); }
};

// Header, then `scans` + 1 records whose prefixes count from 0, random values.
recording generated(float range, float resolution, size_t beams, size_t scans, uint32_t seed) {
    std::string bytes = header_bytes(range, resolution, 100);
    std::mt19937 random(seed);
    for (size_t k = 0; k <= scans; ++k) {
        std::vector<int16_t> values(beams);
        // The fixed seed makes each run build the same bytes. Values stay within 0 to 3999, so
        // they fit int16_t and never equal a pair of the 0x5a bytes that apply() inserts, which
        // reads as 23130.
        for (int16_t& v : values) v = static_cast<int16_t>(random() % 4000);
        bytes += scantool_test::record_bytes(static_cast<uint32_t>(k), values, beams);
    }
    // A record is a 4-byte prefix and two bytes a beam: 366 bytes for 181 beams, 726 for 361, 2884
    // for 1440.
    return {std::to_string(beams) + " beams", bytes, 4 + 2 * beams};
}

// A missing or empty example file is left out without a failure, so the tests then run on the
// generated recordings alone.
std::vector<recording> recordings() {
    std::vector<recording> all;
    std::ifstream in(SCANTOOL_EXAMPLE_SCAN, std::ios::binary);
    const std::string example{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!example.empty()) all.push_back({"example", example, 726});
    all.push_back(generated(180, 1, 181, 60, 1));
    all.push_back(generated(180, 0.5f, 361, 60, 2));
    all.push_back(generated(359.75f, 0.25f, 1440, 40, 3));
    return all;
}

// One damage applied to a recording: the bytes, what is to be named and
// the records of the original (by number, k = 0 is record 0) to be kept.
struct damaged {
    std::string bytes;
    damage_kind kind;
    // The place expected in the report is the start of the damaged record or of the second header,
    // not the byte where the insertion or loss happened. The size is that of the damage: the bytes
    // inserted, lost, zeroed or left over, or the 12 of a header.
    size_t offset, size;
    bool same_header = false;
    std::vector<std::string> kept;  // the records' bytes, in order
};

// Keeps records 0 to count - 1 outside the half-open range from..to. With to equal to count it
// keeps just the first `from` records, which is what the joined and cut cases need.
std::vector<std::string> records_except(const recording& r, size_t from, size_t to, size_t count) {
    std::vector<std::string> kept;
    for (size_t k = 0; k < count; ++k)
        if (k < from || k >= to) kept.push_back(r.record_bytes(k));
    return kept;
}

// Kind `kind` (0 to 9) at record k of r.
damaged apply(const recording& r, int kind, size_t k) {
    // Byte 40 of the record lies past its prefix and 18 whole values. Record k therefore keeps its
    // counter, and the damage shows only in where the next record starts.
    const size_t n = r.records(), at = r.at(k), inside = at + 40;
    const std::string& b = r.bytes;
    // Everything after the insertion moves back by count bytes. Record k is not expected among the
    // kept ones, although its own bytes are all still there, split in two.
    const auto inserted = [&](size_t count) {
        std::string junk(count, '\x5a');
        return damaged{b.substr(0, inside) + junk + b.substr(inside), damage_kind::inserted, at, count, false,
                       records_except(r, k, k + 1, n)};
    };
    // The following records move forward by count bytes. The counts used are smaller than what
    // remains of the record after byte 40, so the loss stays within record k.
    const auto lost = [&](size_t count) {
        return damaged{b.substr(0, inside) + b.substr(inside + count), damage_kind::lost, at, count, false,
                       records_except(r, k, k + 1, n)};
    };
    // The length of the file does not change here, so later records keep their offsets. Records k
    // to k + count - 1 must exist, or memset would write past the string.
    const auto zeroed = [&](size_t count) {
        std::string z = b;
        std::memset(z.data() + at, 0, count * r.record);
        return damaged{z, damage_kind::zeroed_run, at, count * r.record, false, records_except(r, k, k + count, n)};
    };
    switch (kind) {
        case 0: return inserted(1);
        case 1: return inserted(2);
        case 2: return inserted(r.record + 3);
        case 3: return lost(1);
        case 4: return lost(5);
        case 5: {  // joined with itself after record k
            // The first k records are followed by the whole file again, header included. The kept
            // list is therefore records 0 to k - 1 and then all n once more, and the damage is
            // only the 12 bytes of the repeated header.
            damaged d{b.substr(0, at) + b, damage_kind::inner_header, at, 12, true, records_except(r, k, n, n)};
            for (size_t j = 0; j < n; ++j) d.kept.push_back(r.record_bytes(j));
            return d;
        }
        case 6: {  // joined with another recording of another geometry
            // 401 beams make records of 806 bytes, a size that none of the generated recordings
            // has, and 5 scans make 6 records. expect_recovered() relies on that 6 when it splits
            // the kept records between two files.
            const recording other = generated(100, 0.25f, 401, 5, 9);
            damaged d{b.substr(0, at) + other.bytes, damage_kind::inner_header, at, 12, false,
                      records_except(r, k, n, n)};
            for (size_t j = 0; j < other.records(); ++j) d.kept.push_back(other.record_bytes(j));
            return d;
        }
        case 7: return zeroed(1);
        case 8: return zeroed(10);
        default:
            // 100 bytes are less than the smallest record used, 366, so the tail can never pass
            // for a whole record.
            return damaged{b.substr(0, at + 100), damage_kind::cut_tail, at, 100, false, records_except(r, k, n, n)};
    }
}

// Indexed by the kind number, so the order must follow the switch in apply().
const char* const kind_names[] = {"1 byte inserted", "2 bytes inserted", "a record and 3 bytes inserted",
                                  "1 byte lost",     "5 bytes lost",     "joined with itself",
                                  "joined with another", "1 record zeroed", "10 records zeroed",
                                  "cut short"};

// scantool recover of it: the original's header and records but the
// damaged ones (joined with another header: that one's file after), the
// account covering the input, the status by what was dropped.
void expect_recovered(const recording& r, const damaged& d, int kind) {
    scanlist_test::memory_file_system mfs;
    mfs.files["in.scan"] = d.bytes;
    const tool_run run = run_tool(mfs, {"recover", "in.scan", "-o", "out.scan", "--report", "out.json"});
    // A join costs no record, so recover is expected to end with 0; the other kinds drop data and
    // end with 3.
    const bool nothing_lost = kind == 5 || kind == 6;
    EXPECT_EQ(run.status, nothing_lost ? 0 : 3) << run.err;
    std::string expected = r.bytes.substr(0, 12), second;
    const size_t in_first = kind == 6 ? d.kept.size() - 6 : d.kept.size();  // the other has 6 records
    for (size_t j = 0; j < d.kept.size(); ++j) (j < in_first ? expected : second) += d.kept[j];
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary strings.
    EXPECT_TRUE(mfs.files["out.scan"] == expected) << "out.scan differs";
    if (kind == 6) {
        EXPECT_TRUE(mfs.files["out-2.scan"] == header_bytes(100, 0.25f, 100) + second);
    }
    const nlohmann::json report = nlohmann::json::parse(mfs.files["out.json"]);
    uint64_t covered = 0, kept = 0;
    // Each piece must start where the one before ended, so together with the total below this
    // rules out gaps and overlaps in the account.
    for (const auto& piece : report["pieces"]) {
        EXPECT_EQ(piece["offset"], covered);
        covered += piece["size"].get<uint64_t>();
        if (piece["kept"].get<bool>()) {
            kept += piece["size"].get<uint64_t>();
        }
    }
    EXPECT_EQ(covered, d.bytes.size());
    // What is not kept must equal the reported dropped bytes. Joining a recording with itself is
    // the exception: the repeated 12-byte header is not kept, yet dropped_bytes does not count it.
    EXPECT_EQ(d.bytes.size() - kept, report["dropped_bytes"].get<uint64_t>() + (kind == 5 ? 12 : 0));
}

TEST(Damage, TenKindsAtThreePlacesAreNamedAndTheRestIsKept) {
    for (const recording& r : recordings()) {
        const size_t n = r.records();
        for (int kind = 0; kind < 10; ++kind) {
            // Record n - 12 is the late place because ten zeroed records from there, n - 12 to n -
            // 3, still leave two whole records behind them. With 61 records the places are 2, 30
            // and 49.
            for (const size_t k : {size_t{2}, n / 2, n - 12}) {
                SCOPED_TRACE(r.name + ": " + kind_names[kind] + " at record " + std::to_string(k));
                const damaged d = apply(r, kind, k);
                const auto* bytes = reinterpret_cast<const unsigned char*>(d.bytes.data());
                const scanlist::damage_report report = scanlist::find_damage({bytes, d.bytes.size()});
                ASSERT_TRUE(report.walked);
                EXPECT_EQ(report.pattern, scanlist::prefix_pattern::counter);
                // Exactly one finding is allowed: a walk that lost its step after the damage would
                // report more. The assertion also guards the access to found[0].
                ASSERT_EQ(report.found.size(), 1u);
                const scanlist::damage& found = report.found[0];
                EXPECT_EQ(found.kind, d.kind);
                EXPECT_EQ(found.offset, d.offset);
                EXPECT_EQ(found.size, d.size);
                // Scans are numbered one behind records, so record 30 is scan 29. The cast comes
                // before the subtraction to keep it signed.
                EXPECT_EQ(found.scan, static_cast<int64_t>(k) - 1);
                EXPECT_EQ(found.same_header, d.same_header);
                // The stretches cover the file in order; the records kept are the original's.
                uint64_t end = 0;
                std::vector<std::string> kept;
                for (const scanlist::stretch& s : report.stretches) {
                    EXPECT_EQ(s.offset, end);
                    end = s.offset + s.size;
                    // Only stretches of kind record are gathered, and their bytes are compared
                    // rather than their number, so a record cut at a shifted offset fails even
                    // when the count is right.
                    if (s.kind == stretch_kind::record) kept.push_back(d.bytes.substr(s.offset, s.size));
                }
                EXPECT_EQ(end, d.bytes.size());
                EXPECT_TRUE(kept == d.kept) << kept.size() << " records kept, " << d.kept.size() << " expected";
                expect_recovered(r, d, kind);
            }
        }
    }
}

TEST(Damage, CheckNamesItAtItsLevelWithItsPlace) {
    // Record 30 starts at 12 + 30 * 726 = 21792, the offset written into the cases below.
    const recording r = generated(180, 0.5f, 361, 60, 2);
    const struct {
        int kind;
        const char* level;
        const char* text;
        int status;
    } cases[] = {
        {1, "FAIL", "2 bytes inserted into the record at byte 21792 (scan 29)", 1},
        {4, "FAIL", "5 bytes lost from the record at byte 21792 (scan 29)", 1},
        {5, "FAIL", "a second copy of the header at byte 21792 (scan 29): recordings joined", 1},
        {6, "FAIL", "another header at byte 21792 (scan 29): recordings joined", 1},
        {8, "WARN", "10 records of zeros at byte 21792 (scan 29): lost sectors", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kind_names[c.kind]);
        scanlist_test::memory_file_system mfs;
        mfs.files["in.scan"] = apply(r, c.kind, 30).bytes;
        const tool_run text = run_tool(mfs, {"check", "in.scan"});
        EXPECT_EQ(text.status, c.status);
        // rfind with position 0 tests only the beginning of the output, leaving whatever follows
        // the finding free.
        EXPECT_EQ(text.out.rfind(std::string("in.scan: ") + c.level + " " + c.text, 0), 0u) << text.out;
        const tool_run json = run_tool(mfs, {"check", "--json", "in.scan"});
        const nlohmann::json finding = nlohmann::json::parse(json.out)["findings"][0];
        EXPECT_EQ(finding["level"], c.level);
        EXPECT_EQ(finding["offset"], 21792);
        EXPECT_EQ(finding["scan"], 29);
    }
}

// What cannot be recovered writes nothing; an intact recording comes back
// byte for byte.
TEST(Recover, NothingToRecoverWritesNothingAndAWholeFileComesBackAsItIs) {
    scanlist_test::memory_file_system mfs;
    const recording r = generated(180, 1, 181, 5, 4);
    mfs.files["good.scan"] = r.bytes;
    // Header and record 0 stay intact and the five records after them are zeros, so the size is
    // that of good.scan.
    mfs.files["zeros.scan"] = r.bytes.substr(0, 12 + r.record) + std::string(5 * r.record, '\0');
    const tool_run whole = run_tool(mfs, {"recover", "good.scan", "-o", "copy.scan"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(mfs.files["copy.scan"] == r.bytes);
    // The account has one line for the header and one for the whole run of records, here 6 * 366 =
    // 2196 bytes.
    EXPECT_EQ(whole.out, "0 12 kept header\n12 " + std::to_string(6 * r.record) + " kept records\n");
    // Record 0 alone does not count as something recovered: once the zeroed records are dropped,
    // the run is expected to fail and leave no output.
    const tool_run none = run_tool(mfs, {"recover", "zeros.scan", "-o", "none.scan"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "scantool: zeros.scan: no whole record could be recovered; nothing written\n");
    // count() looks the name up without creating an entry, which operator[] would do.
    EXPECT_EQ(mfs.files.count("none.scan"), 0u);
    // With the zeroed records kept, the same input succeeds and comes back unchanged.
    const tool_run kept = run_tool(mfs, {"recover", "zeros.scan", "-o", "kept.scan", "--keep-zeroed"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_TRUE(mfs.files["kept.scan"] == mfs.files["zeros.scan"]);
    EXPECT_TRUE(scanlist_test::left_clean(mfs));
}

// Scans the logger dropped: a counter that skips is named, as advice, and
// nothing of the file is damaged.
TEST(Damage, ACounterThatSkipsIsANote) {
    recording r = generated(180, 1, 181, 30, 5);
    for (size_t k = 20; k < r.records(); ++k) {  // 3 values skipped before record 20
        // Record 19 still holds 19 and record 20 now holds 23, so 20, 21 and 22 are absent. Later
        // records go on by one, which leaves a single gap to name.
        const uint32_t prefix = static_cast<uint32_t>(k + 3);
        std::memcpy(r.bytes.data() + r.at(k), &prefix, 4);
    }
    scanlist_test::memory_file_system mfs;
    mfs.files["in.scan"] = r.bytes;
    const tool_run checked = run_tool(mfs, {"check", "in.scan"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "in.scan: NOTE the record counter skips 3 values before the record at byte " +
                               std::to_string(r.at(20)) + " (scan 19): scans the logger dropped\n");
    // The same note that leaves the status at 0 above raises it to 3 under --strict.
    EXPECT_EQ(run_tool(mfs, {"check", "--strict", "in.scan"}).status, 3);
    // Recover must copy the prefixes as they are: renumbering them to close the gap would make the
    // output differ.
    const tool_run recovered = run_tool(mfs, {"recover", "in.scan", "-o", "out.scan"});
    EXPECT_EQ(recovered.status, 0);
    EXPECT_TRUE(mfs.files["out.scan"] == r.bytes);
}

}  // namespace
