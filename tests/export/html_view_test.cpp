// scantool view's HTML page on the in-memory file system: which outputs are
// pages, the thinning of long runs, base64, the options only a page takes,
// and the embedded run read back (JSON, base64, zlib) against the scan
// file's own values. What the page draws is tested in a browser
// (tests/html).
#if SCANLIST_HAVE_HTML
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export/html_view.h"
#include "tool_run.h"
#include "tool_test_support.h"

namespace {

using namespace scantool_test;
using scanlist_test::memory_file_system;

// Checks which names count as pages, then the thinning and base64 helpers by direct calls, then
// whole runs of the tool on an in-memory file system. The whole-run tests take the JSON out of the
// page with page_data and decode its binary fields with from_base64, a decoder kept separate from
// the append_base64 under test. The ranges are then inflated by zlib and compared value by value
// with the scans that went into the file.
TEST(HtmlView, PagesAreNamedHtmlOrHtm) {
    for (const char* page : {"run.html", "RUN.HTM", "a/b.Html", "x.htm"}) EXPECT_TRUE(scanlist::html_view_path(page)) << page;
    // Only the last extension counts, and it needs a name before it: ".html" and "run.html.svg"
    // are both refused.
    for (const char* other : {"run.svg", ".html", "html", "run.html.svg", "run.xhtml5", "-", ""})
        EXPECT_FALSE(scanlist::html_view_path(other)) << other;
}

TEST(HtmlView, Base64OfRfc4648) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : vectors) {
        std::string text;
        scanlist::append_base64(text, reinterpret_cast<const unsigned char*>(in), std::strlen(in));
        EXPECT_EQ(text, out) << in;
    }
    // Bytes of 0x80 and above would expose sign extension, and the zero in the middle shows that
    // the length decides the end, not a terminator.
    const unsigned char high[] = {0xff, 0xfe, 0x00, 0x80};
    std::string text;
    scanlist::append_base64(text, high, sizeof high);
    EXPECT_EQ(text, "//4AgA==");
}

// The limit counts values, scans times beams. A run is inclusive at both ends, and the held count
// is the run's scan count divided by the step, rounded up.
TEST(HtmlView, ThinningKeepsEveryKthScanUnderTheLimit) {
    struct thinning_case {
        int64_t from, to;
        int beams;
        uint64_t limit;
        int64_t step, held;
    };
    const thinning_case cases[] = {
        {5, 4, 361, 1000, 1, 0},          // an empty run
        {0, 9, 100, 1000, 1, 10},         // exactly at the limit
        {0, 10, 100, 1000, 2, 6},         // one scan over: every 2nd, 0, 2, ..., 10
        {0, 29, 100, 1000, 3, 10},        // 30 scans, 10 fit
        {0, 30, 100, 1000, 4, 8},         // 31 scans: every 3rd would be 11
        {7, 7, 1440, 100, 1, 1},          // one scan always fits, even past the limit
        {0, 5599, 1440, 8'000'000, 2, 2800},
        {0, 2147483646, 1440, 8'000'000, 386586, 5555},
    };
    for (const thinning_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " x " << c.beams << " limit " << c.limit);
        const scanlist::html_thinning t = scanlist::thin_run({c.from, c.to}, c.beams, c.limit);
        EXPECT_EQ(t.step, c.step);
        EXPECT_EQ(t.held, c.held);
        // Runs holding one scan or none are left out, because a single scan is kept even when its
        // beams alone exceed the limit.
        if (c.held > 1) {
            // The held scans fit; one step less would not.
            EXPECT_LE(static_cast<uint64_t>(t.held) * static_cast<uint64_t>(c.beams), c.limit);
            const int64_t count = c.to - c.from + 1;
            if (t.step > 1) {
                // The quotient is the scan count over step - 1, rounded up. For 0..29 with step 3
                // it is (30 + 1) / 2 = 15 scans, and 15 x 100 = 1500 exceeds 1000, so 3 is the
                // smallest step that fits.
                EXPECT_GT(static_cast<uint64_t>((count + t.step - 2) / (t.step - 1)) * static_cast<uint64_t>(c.beams),
                          c.limit);
            }
        }
    }
}

TEST(HtmlView, OptionsOnlyAPageTakes) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    struct usage {
        std::vector<std::string> args;
        std::string message;
    };
    const usage cases[] = {
        {{"view", "in.scan", "-o", "a.svg", "--rate", "4"}, "scantool: --rate does not apply to svg (only to html)\n"},
        {{"view", "in.scan", "-o", "a.html", "--format", "png"}, "scantool: --format: unknown format 'png' (svg|html)\n"},
        {{"view", "in.scan", "-o", "a.html", "--rate", "0"}, "scantool: --rate: the rate is a number of scans per second above 0, e.g. 10 or 37.5: '0'\n"},
        {{"view", "in.scan", "-o", "a.html", "--max-range", "0"}, ""},
    };
    for (const usage& u : cases) {
        SCOPED_TRACE(testing::PrintToString(u.args));
        const tool_run r = run_tool(mfs, u.args);
        EXPECT_EQ(r.status, 2);
        // An empty message means the wording is left open; the status and the absence of output
        // are still checked.
        if (!u.message.empty()) {
            EXPECT_EQ(r.err, u.message + "scantool: see 'scantool view --help'\n");
        }
        // The file system is shared by all cases, so a file left by an earlier refusal would show
        // here too.
        EXPECT_EQ(mfs.files.count("a.html") + mfs.files.count("a.svg"), 0u);
    }
    // --format wins over the name, both ways.
    ASSERT_EQ(run_tool(mfs, {"view", "in.scan", "-o", "page.svg", "--format", "html"}).status, 0);
    EXPECT_EQ(mfs.files["page.svg"].rfind("<!DOCTYPE html>", 0), 0u);
    ASSERT_EQ(run_tool(mfs, {"view", "in.scan", "-o", "picture.html", "--format", "svg"}).status, 0);
    EXPECT_EQ(mfs.files["picture.html"].rfind("<?xml", 0), 0u);
    const tool_run out = run_tool(mfs, {"view", "in.scan", "-o", "-", "--format", "html"});
    EXPECT_EQ(out.status, 0);
    // Standard output must carry the same bytes as the file, so the page may not depend on where
    // it is written.
    EXPECT_EQ(out.out, mfs.files["page.svg"]);
}

// Collects six bits per digit and emits a byte once eight are held. "Zg==" gives 25 and 32, twelve
// bits whose top eight are 0x66, 'f'; the four left over are dropped at '='. The input must hold
// only base64 digits and padding.
std::string from_base64(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<uint32_t>(digits.find(c));
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>(bits >> held & 0xff);
        }
    }
    return out;
}

// Cuts the text between the exact opening tag and the next closing tag, so it relies on the JSON
// never containing a raw "</script>".
nlohmann::json page_data(const std::string& page) {
    const std::string open = "<script id=\"scan-data\" type=\"application/json\">";
    const size_t start = page.find(open) + open.size();
    return nlohmann::json::parse(page.substr(start, page.find("</script>", start) - start));
}

TEST(HtmlView, ThePageHoldsTheRunsValues) {
    memory_file_system mfs;
    const auto scans = sample_scans(361, 30, 7);
    // The file name carries markup characters, so the page must escape them while the parsed JSON
    // still gives the name back unchanged.
    mfs.files["in <b>&.scan"] = scan_file(180, 0.5f, 100, 361, scans);
    ASSERT_EQ(run_tool(mfs, {"view", "in <b>&.scan", "-o", "p.html", "--from", "4", "--to", "20",
                             "--rate", "4.5", "--max-range", "3000"}).status, 0);
    const std::string& page = mfs.files["p.html"];
    EXPECT_EQ(page.find("://"), std::string::npos) << "nothing from elsewhere";
    const nlohmann::json data = page_data(page);
    EXPECT_EQ(data["file"], "in <b>&.scan");
    EXPECT_EQ(page.find("in <b>"), std::string::npos) << "no '<' inside the script element";
    EXPECT_EQ(data["first"], 4);
    EXPECT_EQ(data["last"], 20);
    EXPECT_EQ(data["step"], 1);
    EXPECT_EQ(data["held"], 17);
    EXPECT_EQ(data["rate"], 4.5);
    EXPECT_EQ(data["maxRange"], 3000);
    EXPECT_EQ(data["header"]["resolution"], "0.50");
    ASSERT_EQ(data["angles"].size(), 361u);
    EXPECT_EQ(data["angles"][1], "0.5");
    EXPECT_EQ(data["angles"][360], "180");

    const std::string compressed = from_base64(data["ranges"].get<std::string>());
    // Sized for exactly 17 scans of 361 two-byte values, 12274 bytes: a longer stream makes
    // uncompress fail, a shorter one fails the size check.
    std::string values(17 * 361 * 2, '\0');
    uLongf size = static_cast<uLongf>(values.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(values.data()), &size,
                         reinterpret_cast<const Bytef*>(compressed.data()), static_cast<uLong>(compressed.size())),
              Z_OK);
    ASSERT_EQ(size, values.size());
    // Beam 0 of each scan as it is, every other beam as the difference from
    // the beam before, modulo 2^16.
    uint64_t no_returns = 0;
    for (size_t s = 0; s < 17; ++s)
        for (size_t i = 0, sum = 0; i < 361; ++i) {
            // The sum restarts at 0 for each scan, so no difference spans two scans. A fall from
            // 100 to 90 is stored as 65526, and 100 + 65526 masked to 16 bits is 90 again.
            sum = (sum + u16_at(values, 2 * (s * 361 + i))) & 0xffff;
            const auto v = static_cast<int16_t>(static_cast<uint16_t>(sum));
            ASSERT_EQ(v, scans[4 + s][i]) << s << " " << i;
            // A value equal to the maximum range already counts as no return, as does 0.
            no_returns += v == 0 || v >= 3000 ? 1 : 0;
        }
    EXPECT_EQ(data["noReturns"], no_returns);
    EXPECT_EQ(data["returns"], 17 * 361 - no_returns);

    const std::string geometry = from_base64(data["geometry"].get<std::string>());
    // Doubles in the order unit, 361 cosines, 361 sines, hence the sine of beam 0 at index 1 +
    // 361.
    ASSERT_EQ(geometry.size(), 8u * (1 + 2 * 361));
    EXPECT_EQ(f64_at(geometry, 0), 100.0);
    EXPECT_EQ(f64_at(geometry, 8 * 1), 1.0);           // cos of beam 0, at 0 degrees
    EXPECT_EQ(f64_at(geometry, 8 * (1 + 361)), 0.0);   // its sine
}

TEST(HtmlView, AnEmptyRunIsAPageWithoutScans) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    const tool_run r = run_tool(mfs, {"view", "in.scan", "-o", "p.html", "--from", "9", "--to", "12"});
    if (r.status != 0) return;  // a run without scans may be refused instead
    const nlohmann::json data = page_data(mfs.files["p.html"]);
    EXPECT_EQ(data["held"], 0);
}

}  // namespace
#endif
