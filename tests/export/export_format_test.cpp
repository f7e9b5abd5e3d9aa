// The exporters' bytes: CSV rows against the point listing's texts, NPY,
// PLY and PCD headers and records decoded by hand, the zero and max-range
// filters, and each format's shape on sample files of several beam counts.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/export_format.h"
#include "support/decimal_reference.h"
#include "tool_run.h"
#include "tool_test_support.h"

namespace {

using namespace scantool_test;
using scanlist_test::left_clean;
using scanlist_test::memory_file_system;

std::string exported(memory_file_system& mfs, const std::vector<std::string>& args) {
    const tool_run r = run_tool(mfs, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_notes(r.err), "");  // the files' no-echo piles are noted
    EXPECT_TRUE(left_clean(mfs));
    return r.out;
}

TEST(ExportFormats, NamesAndExtensions) {
    using scanlist::export_format_for_path;
    using scanlist::find_export_format;
    for (const char* name : {"csv", "npy", "ply", "pcd"}) {
        ASSERT_NE(find_export_format(name), nullptr) << name;
        EXPECT_EQ(find_export_format(name)->name, name);
    }
    EXPECT_EQ(find_export_format("CSV"), find_export_format("csv"));
    EXPECT_EQ(find_export_format("txt"), nullptr);
    EXPECT_EQ(export_format_for_path("scans.CSV"), find_export_format("csv"));
    EXPECT_EQ(export_format_for_path("dir.npy/cloud.pcd"), find_export_format("pcd"));
    EXPECT_EQ(export_format_for_path("a.ply"), find_export_format("ply"));
    EXPECT_EQ(export_format_for_path(".npy"), nullptr);  // a name, no extension
    EXPECT_EQ(export_format_for_path("csv"), nullptr);
    EXPECT_EQ(export_format_for_path("out.txt"), nullptr);
}

// The three scans' rows with --no-return zero: x and y as the point
// listing writes them (the texts of scanlist's end-to-end test of the
// same file).
const char* const three_rows_zero =
    "scan,beam,angle_deg,range,x,y\n"
    "0,0,0,100,1.000,0.000\n"
    "0,1,90,200,0.000,2.000\n"
    "0,2,180,300,-3.000,0.000\n"
    "1,0,0,-100,-1.000,0.000\n"
    "1,1,90,-100,-0.000,-1.000\n"
    "1,2,180,-300,3.000,-0.000\n"
    "2,0,0,32767,327.670,0.000\n"
    "2,1,90,-32768,-0.000,-327.680\n"
    "2,2,180,0,0.000,0.000\n";
// By default a no-return beam has x and y empty.
const char* const three_rows =
    "scan,beam,angle_deg,range,x,y\n"
    "0,0,0,100,1.000,0.000\n"
    "0,1,90,200,0.000,2.000\n"
    "0,2,180,300,-3.000,0.000\n"
    "1,0,0,-100,-1.000,0.000\n"
    "1,1,90,-100,-0.000,-1.000\n"
    "1,2,180,-300,3.000,-0.000\n"
    "2,0,0,32767,327.670,0.000\n"
    "2,1,90,-32768,-0.000,-327.680\n"
    "2,2,180,0,,\n";

TEST(CsvExport, RowsOfTheThreeScans) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    EXPECT_EQ(exported(mfs, {"export", "in.scan", "-o", "-", "--format", "csv"}), three_rows);
    exported(mfs, {"export", "in.scan", "-o", "out.csv"});
    EXPECT_EQ(mfs.files["out.csv"], three_rows);
    EXPECT_EQ(exported(mfs, {"export", "in.scan", "-o", "-", "--format", "csv", "--no-return", "zero"}),
              three_rows_zero);
}

TEST(CsvExport, RunsAndFilters) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    const std::vector<std::string> rows = split(three_rows, '\n');
    auto pick = [&](std::initializer_list<int> lines) {
        std::string text = rows[0] + "\n";
        for (int k : lines) text += rows[static_cast<size_t>(k)] + "\n";
        return text;
    };
    struct {
        std::vector<std::string> options;
        std::string expected;
    } const cases[] = {
        {{"--from", "1"}, pick({4, 5, 6, 7, 8, 9})},
        {{"--from", "1", "--to", "1"}, pick({4, 5, 6})},
        {{"--to", "0"}, pick({1, 2, 3})},
        {{"--skip-zero"}, pick({1, 2, 3, 4, 5, 6, 7, 8})},
        {{"--keep-zero"}, three_rows},
        // 300 and 32767 count as no return too; negatives never do.
        {{"--skip-zero", "--max-range", "300"}, pick({1, 2, 4, 5, 6, 8})},
        // Without --skip-zero every beam stays, those past the limit without x, y.
        {{"--max-range", "300"},
         "scan,beam,angle_deg,range,x,y\n0,0,0,100,1.000,0.000\n0,1,90,200,0.000,2.000\n"
         "0,2,180,300,,\n1,0,0,-100,-1.000,0.000\n1,1,90,-100,-0.000,-1.000\n"
         "1,2,180,-300,3.000,-0.000\n2,0,0,32767,,\n2,1,90,-32768,-0.000,-327.680\n2,2,180,0,,\n"},
        {{"--from", "2", "--to", "2"}, pick({7, 8, 9})},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"export", "in.scan", "-o", "-", "--format", "csv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(testing::PrintToString(c.options));
        EXPECT_EQ(exported(mfs, args), c.expected);
    }
}

// Every x and y token of the CSV is the point listing's, beam for beam, on
// files with the beam counts the sensors have and an awkward unit.
TEST(CsvExport, CoordinatesAreThePointListingsTexts) {
    struct fixture {
        float range, resolution, unit;
        size_t beams;
    } const fixtures[] = {{180, 1, 100, 181}, {180, 0.5f, 16, 361}, {100, 0.25f, 1000, 401},
                          {359.75f, 0.25f, 16, 1440}};
    for (const fixture& f : fixtures) {
        SCOPED_TRACE(f.beams);
        memory_file_system mfs;
        mfs.files["in.scan"] =
            scan_file(f.range, f.resolution, f.unit, f.beams, sample_scans(f.beams, 7, 5));
        const std::string csv = exported(
            mfs, {"export", "in.scan", "-o", "-", "--format", "csv", "--no-return", "zero"});
        const std::string by_default =
            exported(mfs, {"export", "in.scan", "-o", "-", "--format", "csv"});
        const std::string listing = exported(mfs, {"list", "in.scan", "-o", "-", "--pt"});
        std::vector<std::string> points;  // "x,y" of each beam, in order
        for (const std::string& line : split(listing, '\n')) {
            if (line.empty() || line[0] != '(') continue;
            for (size_t at = 0; (at = line.find('(', at)) != std::string::npos; ++at)
                points.push_back(line.substr(at + 1, line.find(')', at) - at - 1));
        }
        const std::vector<std::string> rows = split(csv, '\n');
        ASSERT_EQ(rows.size(), points.size() + 2);  // header, and nothing after the last LF
        for (size_t k = 0; k < points.size(); ++k) {
            const std::vector<std::string> fields = split(rows[k + 1], ',');
            ASSERT_EQ(fields.size(), 6u) << rows[k + 1];
            EXPECT_EQ(fields[0], std::to_string(k / f.beams));
            EXPECT_EQ(fields[1], std::to_string(k % f.beams));
            ASSERT_EQ(fields[4] + "," + fields[5], points[k]) << "row " << k + 1;
        }
        // By default the same rows, but a raw 0 has x and y empty.
        const std::vector<std::string> default_rows = split(by_default, '\n');
        ASSERT_EQ(default_rows.size(), rows.size());
        for (size_t k = 1; k + 1 < rows.size(); ++k) {
            const std::vector<std::string> fields = split(rows[k], ',');
            const std::string expected =
                fields[3] == "0" ? rows[k].substr(0, rows[k].size() - points[k - 1].size()) + ","
                                 : rows[k];
            ASSERT_EQ(default_rows[k], expected) << "row " << k;
        }
    }
}

// --decimals D takes the exact path: each coordinate as the slow decimal
// reference writes the same double.
TEST(CsvExport, DecimalsThroughTheExactPath) {
    memory_file_system mfs;
    mfs.files["in.scan"] = scan_file(180, 0.5f, 16, 361, sample_scans(361, 2, 9));
    // The listing's zeros, so every beam has its coordinates.
    const std::string three = exported(
        mfs, {"export", "in.scan", "-o", "-", "--format", "csv", "--no-return", "zero"});
    const std::string npy = exported(
        mfs, {"export", "in.scan", "-o", "-", "--format", "npy", "--points", "--no-return", "zero"});
    ASSERT_EQ(npy.size(), 128 + 2 * 361 * 16u);
    for (int decimals : {1, 3, 6, 17}) {
        SCOPED_TRACE(decimals);
        const std::string csv = exported(mfs, {"export", "in.scan", "-o", "-", "--format", "csv",
                                               "--decimals", std::to_string(decimals),
                                               "--no-return", "zero"});
        if (decimals == 3) {
            EXPECT_EQ(csv, three);
        }
        const std::vector<std::string> rows = split(csv, '\n');
        ASSERT_EQ(rows.size(), 2 * 361 + 2u);
        for (size_t k = 0; k < 2 * 361; ++k) {
            const std::vector<std::string> fields = split(rows[k + 1], ',');
            ASSERT_EQ(fields.size(), 6u);
            EXPECT_EQ(fields[4], scanlist_test::reference_fixed(f64_at(npy, 128 + 16 * k), decimals));
            EXPECT_EQ(fields[5], scanlist_test::reference_fixed(f64_at(npy, 136 + 16 * k), decimals));
        }
    }
}

TEST(CsvExport, AngleIsTheShortestDecimalOfTheBeamsDegrees) {
    struct {
        float range, resolution;
        size_t beams;
        std::vector<std::string> angles;
    } const cases[] = {
        {180, 0.5f, 361, {"0", "0.5", "1", "1.5"}},
        {100, 0.25f, 401, {"40", "40.25", "40.5", "40.75"}},
        {270, 0.25f, 1081, {"-45", "-44.75", "-44.5", "-44.25"}},
        // The float nearest 0.1 is 0.100000001490116...; its multiples in
        // double precision, shortest.
        {100, 0.1f, 1000, {"40", "40.100000001490116", "40.20000000298023", "40.30000000447035"}},
    };
    for (const auto& c : cases) {
        memory_file_system mfs;
        mfs.files["in.scan"] = scan_file(c.range, c.resolution, 100, c.beams, {{}});
        const std::vector<std::string> rows =
            split(exported(mfs, {"export", "in.scan", "-o", "-", "--format", "csv"}), '\n');
        ASSERT_EQ(rows.size(), c.beams + 2);
        for (size_t i = 0; i < c.angles.size(); ++i)
            EXPECT_EQ(split(rows[i + 1], ',')[2], c.angles[i]) << c.range << " " << c.resolution;
    }
}

TEST(NpyExport, RangesAndPointsOfTheThreeScans) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    const std::string ranges = exported(mfs, {"export", "in.scan", "-o", "out.npy"});
    std::string header = "{'descr': '<i2', 'fortran_order': False, 'shape': (3, 3), }";
    header += std::string(128 - 10 - header.size() - 1, ' ') + "\n";  // data at byte 128
    const std::string preamble = std::string("\x93NUMPY\x01\x00", 8) + char(header.size()) + '\0';
    std::string data;
    for (const auto& scan : three_scans)
        for (int16_t v : scan) {
            data.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xff));
            data.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
        }
    EXPECT_EQ(mfs.files["out.npy"], preamble + header + data);

    const std::string points = exported(mfs, {"export", "in.scan", "-o", "-", "--format", "npy", "--points"});
    header = "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 3, 2), }";
    ASSERT_EQ(points.substr(10, header.size()), header);
    ASSERT_EQ(u16_at(points, 8) + 10u, 128u);  // the data at a multiple of 64
    ASSERT_EQ(points.size(), 128 + 9 * 16u);
    const double pi = 3.1415926;
    for (size_t k = 0; k < 9; ++k) {
        const double r = three_scans[k / 3][k % 3] / 100.0;
        if (r == 0) {  // no return
            EXPECT_TRUE(std::isnan(f64_at(points, 128 + 16 * k)) && std::isnan(f64_at(points, 136 + 16 * k)));
            continue;
        }
        const double a = static_cast<double>(k % 3) * 90 * pi / 180;
        EXPECT_NEAR(f64_at(points, 128 + 16 * k), r * std::cos(a), 1e-12 * std::fabs(r) + 1e-300) << k;
        EXPECT_NEAR(f64_at(points, 136 + 16 * k), r * std::sin(a), 1e-12 * std::fabs(r) + 1e-300) << k;
    }
}

struct vertex {
    double x, y, z;
    int32_t scan;
    uint16_t beam;
    int16_t range;
};

// The vertices after a header ending in `end`, `size` bytes each.
std::vector<vertex> vertices(const std::string& bytes, const std::string& end, bool ply) {
    const size_t start = bytes.find(end) + end.size();
    const size_t size = ply ? 32 : 20;
    std::vector<vertex> out;
    for (size_t at = start; at + size <= bytes.size(); at += size) {
        vertex v;
        if (ply) {
            v = {f64_at(bytes, at), f64_at(bytes, at + 8), f64_at(bytes, at + 16), 0, 0, 0};
        } else {
            v = {f32_at(bytes, at), f32_at(bytes, at + 4), f32_at(bytes, at + 8), 0, 0, 0};
        }
        const size_t tail = at + (ply ? 24 : 12);
        v.scan = static_cast<int32_t>(u32_at(bytes, tail));
        v.beam = u16_at(bytes, tail + 4);
        v.range = static_cast<int16_t>(u16_at(bytes, tail + 6));
        out.push_back(v);
    }
    EXPECT_EQ((bytes.size() - start) % size, 0u);
    return out;
}

TEST(CloudExport, PlyAndPcdOfTheThreeScans) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    const std::string ply_header =
        "ply\nformat binary_little_endian 1.0\n"
        "comment scantool: one vertex a beam, x y z in the unit's length\n"
        "element vertex 8\nproperty double x\nproperty double y\nproperty double z\n"
        "property int scan\nproperty ushort beam\nproperty short range\nend_header\n";
    const std::string pcd_header =
        "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z scan beam range\n"
        "SIZE 4 4 4 4 2 2\nTYPE F F F I U I\nCOUNT 1 1 1 1 1 1\nWIDTH 8\nHEIGHT 1\n"
        "VIEWPOINT 0 0 0 1 0 0 0\nPOINTS 8\nDATA binary\n";
    const std::string npy = exported(mfs, {"export", "in.scan", "-o", "-", "--format", "npy", "--points"});
    for (bool ply : {true, false}) {
        SCOPED_TRACE(ply ? "ply" : "pcd");
        EXPECT_EQ(exported(mfs, {"export", "in.scan", "-o", ply ? "c.ply" : "c.pcd"}), "");
        const std::string& out = mfs.files[ply ? "c.ply" : "c.pcd"];
        const std::string& header = ply ? ply_header : pcd_header;
        ASSERT_EQ(out.substr(0, header.size()), header);
        const std::vector<vertex> v = vertices(out, ply ? "end_header\n" : "DATA binary\n", ply);
        ASSERT_EQ(v.size(), 8u);  // the one zero range left out
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_EQ(v[k].scan, static_cast<int32_t>(k / 3));
            EXPECT_EQ(v[k].beam, k % 3);
            EXPECT_EQ(v[k].range, three_scans[k / 3][k % 3]);
            const double x = f64_at(npy, 128 + 16 * k), y = f64_at(npy, 136 + 16 * k);
            if (ply) {
                EXPECT_EQ(v[k].x, x);
                EXPECT_EQ(v[k].y, y);
            } else {
                EXPECT_EQ(v[k].x, static_cast<double>(static_cast<float>(x)));
                EXPECT_EQ(v[k].y, static_cast<double>(static_cast<float>(y)));
            }
            EXPECT_EQ(v[k].z, 0.0);
        }
        const std::string kept = exported(mfs, {"export", "in.scan", "-o", "-", "--format",
                                                ply ? "ply" : "pcd", "--keep-zero"});
        EXPECT_EQ(vertices(kept, ply ? "end_header\n" : "DATA binary\n", ply).size(), 9u);
        const std::string limited = exported(mfs, {"export", "in.scan", "-o", "-", "--format",
                                                   ply ? "ply" : "pcd", "--max-range", "300"});
        EXPECT_EQ(vertices(limited, ply ? "end_header\n" : "DATA binary\n", ply).size(), 6u);
    }
}

// Each format's shape on sample files: rows, array shape, vertex counts,
// and the size the format announces is the size it writes.
TEST(ExportShapes, EveryFormatOnSampleFiles) {
    for (size_t beams : {size_t{1}, size_t{181}, size_t{361}, size_t{401}, size_t{1440}}) {
        SCOPED_TRACE(beams);
        const auto scans = sample_scans(beams, 5, static_cast<uint32_t>(beams));
        uint64_t nonzero = 0;
        for (const auto& scan : scans)
            for (int16_t v : scan) nonzero += v != 0;
        memory_file_system mfs;
        const float resolution = beams == 1 ? 1 : 180.0f / static_cast<float>(beams - 1);
        // One beam is a fan of 0 degrees, which no scanner has: --force.
        mfs.files["in.scan"] = scan_file(beams == 1 ? 0 : 180, resolution, 16, beams, scans);
        if (beams == 1440) mfs.files["in.scan"] = scan_file(359.75f, 0.25f, 16, beams, scans);
        const std::string csv = exported(mfs, {"export", "in.scan", "--force", "-o", "-", "--format", "csv"});
        EXPECT_EQ(split(csv, '\n').size(), 5 * beams + 2);
        const std::string skipped =
            exported(mfs, {"export", "in.scan", "--force", "-o", "-", "--format", "csv", "--skip-zero"});
        EXPECT_EQ(split(skipped, '\n').size(), nonzero + 2);
        const std::string npy = exported(mfs, {"export", "in.scan", "--force", "-o", "-", "--format", "npy"});
        EXPECT_NE(npy.find("'shape': (5, " + std::to_string(beams) + "), }"), std::string::npos);
        EXPECT_EQ(npy.size(), 10 + u16_at(npy, 8) + 10 * beams);
        EXPECT_EQ((10 + u16_at(npy, 8)) % 64, 0);
        for (const char* cloud : {"ply", "pcd"}) {
            const std::string bytes = exported(mfs, {"export", "in.scan", "--force", "-o", "-", "--format", cloud});
            const std::string count = std::to_string(nonzero);
            EXPECT_NE(bytes.find(std::string(cloud) == "ply" ? "element vertex " + count + "\n"
                                                             : "POINTS " + count + "\n"),
                      std::string::npos);
        }
    }
}

}  // namespace

namespace {

// 2 scans of 361 beams: walls at 1 to 30 m, a raw 0 every 50th beam, a
// stray -50 (never no return), one 40 m echo, and 60 beams at 8191, the
// no-echo pile.
std::vector<std::vector<int16_t>> no_return_scans() {
    std::vector<std::vector<int16_t>> scans(2, std::vector<int16_t>(361));
    for (size_t s = 0; s < 2; ++s)
        for (size_t i = 0; i < 361; ++i) {
            int16_t v = static_cast<int16_t>(100 + (i * 37 + s * 11) % 2900);
            if (i % 50 == 7) v = 0;
            if (i % 6 == 1 && i < 180) v = 8191;
            scans[s][i] = v;
        }
    scans[0][3] = -50;
    scans[1][5] = 4000;
    return scans;
}

// The -pt listing's "x,y" of every beam, in order.
std::vector<std::string> listing_points(memory_file_system& mfs) {
    std::vector<std::string> points;
    for (const std::string& line : split(exported(mfs, {"list", "in.scan", "-o", "-", "--pt"}), '\n')) {
        if (line.empty() || line[0] != '(') continue;
        for (size_t at = 0; (at = line.find('(', at)) != std::string::npos; ++at)
            points.push_back(line.substr(at + 1, line.find(')', at) - at - 1));
    }
    return points;
}

}  // namespace

// One no-return rule through every format and the picture's legend: a raw
// 0; --max-range; the no-echo pile, at the --max-range check names; and
// --no-return zero. A no-return beam keeps its raw range in CSV with x, y
// empty (or the listing's zeros), is 0 in NPY's ranges and NaN (or 0) in
// its points, is left out of PLY and PCD (or kept as NaN), and the picture
// neither draws nor counts it beyond the frame.
TEST(NoReturn, EveryFormatAndThePictureByOneRule) {
    memory_file_system mfs;
    const auto scans = no_return_scans();
    mfs.files["in.scan"] = scan_file(180, 0.5f, 100, 361, scans);
    const std::vector<std::string> texts = listing_points(mfs);
    ASSERT_EQ(texts.size(), 2 * 361u);

    // check names the pile and the --max-range that sets it aside: advice
    // (exit 0), which that --max-range answers; --strict makes it a WARN.
    EXPECT_EQ(run_tool(mfs, {"check", "in.scan", "--max-range", "8191"}).out, "in.scan: OK\n");
    const tool_run strict = run_tool(mfs, {"check", "--strict", "in.scan"});
    EXPECT_EQ(strict.status, 3);
    EXPECT_EQ(strict.out.rfind("in.scan: WARN the greatest reading 8191", 0), 0u) << strict.out;
    const tool_run checked = run_tool(mfs, {"check", "in.scan"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out,
              "in.scan: NOTE the greatest reading 8191 is held by 60 beams and is at least twice the "
              "next greatest, 4000: it looks like the sensor's no-echo value; --max-range 8191 sets "
              "it aside\n");
    const std::string named = checked.out.substr(checked.out.find("--max-range ") + 12, 4);

    const struct {
        const char* what;
        std::vector<std::string> options;
        int32_t cut;  // 0: a raw 0 only
        bool zero;    // --no-return zero
    } cases[] = {
        {"a raw 0", {}, 0, false},
        {"--max-range 4000", {"--max-range", "4000"}, 4000, false},
        {"the no-echo pile", {"--max-range", named}, 8191, false},
        {"--no-return zero", {"--no-return", "zero"}, 0, true},
        {"--no-return zero, --max-range 4000", {"--no-return", "zero", "--max-range", "4000"}, 4000, true},
    };
    const std::string plain_points =
        exported(mfs, {"export", "in.scan", "-o", "-", "--format", "npy", "--points", "--no-return", "zero"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto none = [&](int16_t v) { return v == 0 || (c.cut > 0 && v >= c.cut); };
        const auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), c.options.begin(), c.options.end());
            return exported(mfs, args);
        };
        uint64_t returns = 0;
        for (const auto& scan : scans)
            for (int16_t v : scan) returns += none(v) ? 0 : 1;

        const std::vector<std::string> rows = split(with({"export", "in.scan", "-o", "-", "--format", "csv"}), '\n');
        ASSERT_EQ(rows.size(), 2 * 361 + 2u);
        const std::string ranges = with({"export", "in.scan", "-o", "-", "--format", "npy"});
        const std::string points = with({"export", "in.scan", "-o", "-", "--format", "npy", "--points"});
        ASSERT_EQ(ranges.size(), 128 + 2 * 361 * 2u);
        ASSERT_EQ(points.size(), 128 + 2 * 361 * 16u);
        for (size_t k = 0; k < 2 * 361; ++k) {
            const int16_t v = scans[k / 361][k % 361];
            const std::vector<std::string> f = split(rows[k + 1], ',');
            ASSERT_EQ(f.size(), 6u);
            EXPECT_EQ(f[3], std::to_string(v)) << k;
            const double x = f64_at(points, 128 + 16 * k), y = f64_at(points, 136 + 16 * k);
            const int16_t raw = static_cast<int16_t>(u16_at(ranges, 128 + 2 * k));
            if (!none(v)) {
                EXPECT_EQ(f[4] + "," + f[5], texts[k]) << k;
                EXPECT_EQ(raw, v);
                EXPECT_EQ(x, f64_at(plain_points, 128 + 16 * k));
                EXPECT_EQ(y, f64_at(plain_points, 136 + 16 * k));
            } else if (!c.zero) {
                EXPECT_EQ(f[4] + "," + f[5], ",") << k;
                EXPECT_EQ(raw, 0);
                EXPECT_TRUE(std::isnan(x) && std::isnan(y)) << k;
            } else {
                // The listing's zeros: a raw 0's own point, else the origin.
                EXPECT_EQ(f[4] + "," + f[5], v == 0 ? texts[k] : "0.000,0.000") << k;
                EXPECT_EQ(raw, 0);
                EXPECT_EQ(x, v == 0 ? f64_at(plain_points, 128 + 16 * k) : 0.0);
                EXPECT_EQ(y, v == 0 ? f64_at(plain_points, 136 + 16 * k) : 0.0);
            }
        }
        for (bool ply : {true, false}) {
            SCOPED_TRACE(ply ? "ply" : "pcd");
            const std::string end = ply ? "end_header\n" : "DATA binary\n";
            const std::string format = ply ? "ply" : "pcd";
            const std::vector<vertex> kept = vertices(with({"export", "in.scan", "-o", "-", "--format", format}), end, ply);
            ASSERT_EQ(kept.size(), returns);
            for (const vertex& v : kept) EXPECT_FALSE(none(v.range));
            const std::vector<vertex> all =
                vertices(with({"export", "in.scan", "-o", "-", "--format", format, "--keep-no-return"}), end, ply);
            ASSERT_EQ(all.size(), 2 * 361u);
            for (const vertex& v : all) {
                if (!none(v.range)) continue;
                if (c.zero && v.range != 0) {
                    EXPECT_EQ(v.x, 0.0);
                    EXPECT_EQ(v.y, 0.0);
                } else if (!c.zero) {
                    EXPECT_TRUE(std::isnan(v.x) && std::isnan(v.y)) << v.beam;
                }
            }
        }
        // The picture: what is no return is neither drawn nor beyond.
        if (c.zero) continue;
        std::vector<std::string> view{"view", "in.scan", "-o", "-"};
        if (c.cut > 0) view.insert(view.end(), {"--max-range", std::to_string(c.cut)});
        const std::string svg = exported(mfs, view);
        const uint64_t no_return = 2 * 361 - returns;
        const std::string legend =
            c.cut > 0 ? std::to_string(no_return) + " no-return ranges not drawn (0 or at least " +
                            std::to_string(c.cut) + ")"
                      : std::to_string(no_return) + " zero ranges not drawn (no return)";
        EXPECT_NE(svg.find(legend), std::string::npos) << legend;
    }
}

// --frame ros: the MCAP's frame for every other export. The angles are
// the listing's less 90 degrees, i * resolution - range / 2; each point is
// the listing's turned a quarter to the right, (y, -x), up to the
// difference of pi and 3.1415926 (2.7e-8 of its range), and the clouds
// hold the same doubles as the NPY.
TEST(FrameRos, AnglesAndPointsOfEveryFormat) {
    memory_file_system mfs;
    mfs.files["in.scan"] = scan_file(100, 0.25f, 16, 401, sample_scans(401, 3, 11));
    const auto csv_rows = [&](const std::string& frame) {
        return split(exported(mfs, {"export", "in.scan", "-o", "-", "--format", "csv", "--frame", frame}), '\n');
    };
    const std::vector<std::string> listing = csv_rows("listing"), ros = csv_rows("ros");
    ASSERT_EQ(listing, split(exported(mfs, {"export", "in.scan", "-o", "-", "--format", "csv"}), '\n'));
    ASSERT_EQ(ros.size(), 3 * 401 + 2u);
    EXPECT_EQ(split(ros[1], ',')[2], "-50");
    EXPECT_EQ(split(ros[2], ',')[2], "-49.75");
    EXPECT_EQ(split(ros[401], ',')[2], "50");
    const auto points = [&](const std::string& frame) {
        return exported(mfs, {"export", "in.scan", "-o", "-", "--format", "npy", "--points", "--frame", frame});
    };
    const std::string flat = points("listing"), turned = points("ros");
    ASSERT_EQ(turned.size(), flat.size());
    for (size_t k = 0; k < 3 * 401; ++k) {
        const double x = f64_at(flat, 128 + 16 * k), y = f64_at(flat, 136 + 16 * k);
        const double rx = f64_at(turned, 128 + 16 * k), ry = f64_at(turned, 136 + 16 * k);
        if (std::isnan(x)) {
            EXPECT_TRUE(std::isnan(rx) && std::isnan(ry));
            continue;
        }
        const double r = std::hypot(x, y);
        EXPECT_NEAR(rx, y, 2.7e-8 * r + 1e-300) << k;
        EXPECT_NEAR(ry, -x, 2.7e-8 * r + 1e-300) << k;
        const std::vector<std::string> a = split(listing[k + 1], ','), b = split(ros[k + 1], ',');
        EXPECT_NEAR(std::stod(b[2]), std::stod(a[2]) - 90, 1e-9);
        EXPECT_EQ(a[3], b[3]);
    }
    for (bool ply : {true, false}) {
        const std::vector<vertex> v = vertices(
            exported(mfs, {"export", "in.scan", "-o", "-", "--format", ply ? "ply" : "pcd", "--frame", "ros"}),
            ply ? "end_header\n" : "DATA binary\n", ply);
        for (const vertex& p : v) {
            const size_t k = static_cast<size_t>(p.scan) * 401 + p.beam;
            const double x = f64_at(turned, 128 + 16 * k), y = f64_at(turned, 136 + 16 * k);
            EXPECT_EQ(p.x, ply ? x : static_cast<double>(static_cast<float>(x)));
            EXPECT_EQ(p.y, ply ? y : static_cast<double>(static_cast<float>(y)));
        }
    }
}
