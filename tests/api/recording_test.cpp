// The library's recording against the programs: the bundled example
// opened by path and from memory, its values and points as scanlist lists
// them, its listings and exports as scanlist and scantool write them, and
// the outcomes of failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_bytes.h"
#include "scanlist/scanlist.h"

namespace {

namespace api = scanlist::api;
namespace fs = std::filesystem;
using api_test::as_bytes;
using api_test::read_bytes;
using api_test::write_bytes;

// A scratch folder of the test's own, removed after it.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("scanlist_api_" + std::string(info->name()) + "_" +
                                            std::to_string(::getpid()));
        fs::create_directories(dir_);
        ASSERT_TRUE(example_.open(SCANLIST_EXAMPLE_SCAN)) << "the example loads";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a program in the scratch folder; what it wrote to `output`.
    std::string run(const std::string& program, const std::vector<std::string>& argv,
                    const std::string& output) {
        e2e::child_process child(program, argv, dir_.string(), e2e::child_input::dev_null);
        EXPECT_TRUE(child.started()) << child.start_error();
        const e2e::child_result result = child.finish(std::chrono::seconds(60));
        EXPECT_TRUE(result.exited) << e2e::describe(result);
        return read_bytes(dir_ / output);
    }
    std::string scanlist_listing(const char* form) {
        return run(SCANLIST_PROGRAM, {"scanlist", SCANLIST_EXAMPLE_SCAN, "out.txt", form}, "out.txt");
    }

    fs::path dir_;
    api::recording example_;
};

// The items of the first scan of a listing: the line after "Scan #0".
std::vector<std::string> first_scan_items(const std::string& listing) {
    const size_t title = listing.find("Scan #0\r\n");
    const size_t begin = title + 9, end = listing.find("\r\n", begin);
    std::vector<std::string> items;
    std::string line = listing.substr(begin, end - begin);
    for (size_t at = 0, comma; (comma = line.find(line[0] == '(' ? ")," : ",", at)) != std::string::npos;) {
        const size_t cut = comma + (line[0] == '(' ? 1 : 0);
        items.push_back(line.substr(at, cut - at));
        at = cut + 1;
    }
    return items;
}

std::string sink_output(const std::function<api::outcome(const api::sink&)>& write, api::outcome* result) {
    std::string bytes;
    *result = write([&](const char* data, size_t size) {
        bytes.append(data, size);
        return true;
    });
    return bytes;
}

TEST_F(RecordingTest, OpensByPathAndFromMemoryAlike) {
    const std::string bytes = read_bytes(SCANLIST_EXAMPLE_SCAN);
    api::recording from_memory;
    const api::outcome loaded = from_memory.load(as_bytes(bytes));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded.file_size, bytes.size());
    // The header's first line gives the range; the listing one "Scan #" a scan.
    const std::string listing = scanlist_listing("-rng");
    size_t titles = 0;
    for (size_t at = listing.find("Scan #"); at != std::string::npos; at = listing.find("Scan #", at + 1))
        ++titles;
    EXPECT_GT(example_.scan_count(), 0);
    EXPECT_EQ(static_cast<size_t>(example_.scan_count()), titles);
    for (const api::recording* r : {&example_, &from_memory}) {
        EXPECT_EQ(r->scan_count(), example_.scan_count());
        EXPECT_EQ(r->beam_count(), 361);
        EXPECT_EQ(r->angular_range(), 180.0f);
        EXPECT_EQ(r->angular_resolution(), 0.5f);
        EXPECT_EQ(r->unit(), 100.0f);
    }
    const auto last = example_.scan_count() - 1;
    EXPECT_TRUE(std::ranges::equal(*example_.ranges(last), *from_memory.ranges(last)));
    // No value is made up outside the recording.
    EXPECT_FALSE(example_.ranges(example_.scan_count()));
    EXPECT_FALSE(example_.ranges(-1));
    EXPECT_FALSE(example_.beam_point(100000, 5000));
    EXPECT_FALSE(example_.beam_point(0, 361));
    EXPECT_FALSE(example_.beam_point(-1, 0));
    EXPECT_FALSE(example_.beam_angle(361));
    EXPECT_FALSE(example_.beam_angle_degrees(-1, api::frame::ros));
    EXPECT_FALSE(api::recording().beam_point(0, 0));
}

TEST_F(RecordingTest, RangesAndPointsAreThoseScanlistLists) {
    const std::vector<std::string> values = first_scan_items(scanlist_listing("-rng"));
    const std::vector<std::string> points = first_scan_items(scanlist_listing("-pt"));
    const std::span<const int16_t> ranges = *example_.ranges(0);
    ASSERT_EQ(values.size(), ranges.size());
    ASSERT_EQ(points.size(), ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(values[i], std::to_string(ranges[i])) << "beam " << i;
        const api::point p = *example_.beam_point(0, static_cast<int>(i));
        char text[64];
        std::snprintf(text, sizeof text, "(%.3f,%.3f)", p.x, p.y);
        // The listing writes a zero without its sign.
        std::string expected = text;
        for (size_t at; (at = expected.find("-0.000")) != std::string::npos;) expected.erase(at, 1);
        EXPECT_EQ(points[i], expected) << "beam " << i;
    }
    // Beam 0 at (180 - range) / 2 degrees, beam i a resolution further.
    EXPECT_NEAR(*example_.beam_angle(0), 0.0, 1e-12);
    EXPECT_NEAR(*example_.beam_angle(180), 3.1415926 / 2, 1e-9);
}

TEST_F(RecordingTest, ListingsAreScanlistsToAFileAndToASink) {
    for (auto [form, option] : {std::pair{api::listing_form::ranges, "-rng"},
                                std::pair{api::listing_form::points, "-pt"}}) {
        const std::string expected = scanlist_listing(option);
        api::outcome result;
        EXPECT_EQ(sink_output([&, form = form](const api::sink& out) { return example_.write_listing(form, out); }, &result),
                  expected) << option;
        EXPECT_TRUE(result);
        ASSERT_TRUE(example_.write_listing(form, (dir_ / "library.txt").string()));
        EXPECT_EQ(read_bytes(dir_ / "library.txt"), expected) << option;
    }
}

TEST_F(RecordingTest, AListingOfNoScanIsRefusedAndWritesNothing) {
    const struct {
        api::scan_range scans;
        api::error code;
        const char* words;
    } cases[] = {
        {{500, 600}, api::error::empty_run, "no scan in 500 to 600: the file holds 300 scans (0 to 299)"},
        {{300, INT32_MAX}, api::error::empty_run, "no scan in 300 to 300: the file holds 300 scans (0 to 299)"},
        {{5, 3}, api::error::run_reversed, "--from 5 is after --to 3: no scans to write"},
        {{-1, 3}, api::error::bad_scan_number, "--from: scan numbers are 0 or more, not -1"},
    };
    for (const auto& c : cases) {
        const api::outcome refused =
            example_.write_listing(api::listing_form::ranges, (dir_ / "l.txt").string(), c.scans);
        EXPECT_EQ(refused.code, c.code) << c.words;
        EXPECT_EQ(to_string(refused), c.words);
        EXPECT_FALSE(fs::exists(dir_ / "l.txt")) << c.words;
    }
    // The same findings with the options named as keywords.
    EXPECT_EQ(to_string(example_.write_listing(api::listing_form::ranges, (dir_ / "l.txt").string(), {5, 3}),
                        api::option_names::keywords),
              "first 5 is after last 3: no scans to write");
    api::export_options sixteen_bits;
    sixteen_bits.beams_without_return.max_range = 32768;
    EXPECT_EQ(to_string(example_.write_export("csv", (dir_ / "e.csv").string(), {}, sixteen_bits),
                        api::option_names::keywords),
              "max_range: raw range value 32768 is out of range (a whole number from 1 to 32767)");
}

TEST_F(RecordingTest, RecordBytesAreTheRunsRecordsInPlace) {
    const std::string whole = read_bytes(SCANLIST_EXAMPLE_SCAN);
    api::recording viewed;
    ASSERT_TRUE(viewed.view(as_bytes(whole)));
    // Record 0 after the 12-byte header is no scan: scan 2 is the file's record 3.
    const std::span<const std::byte> run = viewed.record_bytes({2, 4});
    EXPECT_EQ(reinterpret_cast<const char*>(run.data()), whole.data() + 12 + 3 * 726);
    EXPECT_EQ(run.size(), 3 * 726u);
    // A copy holds the same bytes; a run clipped to the recording, or of none.
    const std::span<const std::byte> copied = example_.record_bytes({2, 4});
    EXPECT_TRUE(std::ranges::equal(copied, run));
    EXPECT_EQ(example_.record_bytes({298, 900}).size(), 2 * 726u);
    EXPECT_TRUE(example_.record_bytes({300, 900}).empty());
    EXPECT_TRUE(api::recording().record_bytes().empty());
}

TEST_F(RecordingTest, CsvColumnsAreTheCsvsRows) {
    api::export_options skip;
    skip.skip_zero = true;
    skip.range_m = true;
    api::outcome written;
    const std::string csv = sink_output([&](const api::sink& out) { return example_.write_export("csv", out, {7, 9}, skip); },
                                        &written);
    ASSERT_TRUE(written);
    const size_t rows = example_.csv_rows({7, 9}, skip);
    ASSERT_EQ(rows, static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')) - 1);
    std::vector<int64_t> scan(rows), beam(rows), range(rows);
    std::vector<double> angle(rows), x(rows), y(rows), metres(rows);
    const std::vector<api::csv_column_span> into{std::span(scan), std::span(beam), std::span(angle), std::span(range),
                                                 std::span(x),    std::span(y),    std::span(metres)};
    ASSERT_TRUE(example_.fill_csv_columns(into, {7, 9}, skip));
    // Each row read back from the text as a reader would.
    std::istringstream text(csv.substr(csv.find('\n') + 1));
    std::string line;
    for (size_t k = 0; std::getline(text, line); ++k) {
        double row[7];
        std::istringstream fields(line);
        for (double& field : row) {
            std::string item;
            std::getline(fields, item, ',');
            field = std::strtod(item.c_str(), nullptr);
        }
        ASSERT_LT(k, rows);
        EXPECT_EQ(scan[k], row[0]) << line;
        EXPECT_EQ(beam[k], row[1]) << line;
        EXPECT_EQ(angle[k], row[2]) << line;
        EXPECT_EQ(range[k], row[3]) << line;
        EXPECT_EQ(x[k], row[4]) << line;
        EXPECT_EQ(y[k], row[5]) << line;
        EXPECT_EQ(metres[k], row[6]) << line;
    }
    // The columns are the CSV's header line, with range_m and without, and
    // hold int64 where the CSV's fields are whole numbers.
    for (const bool metres_too : {false, true}) {
        api::export_options named;
        named.range_m = metres_too;
        const std::string written_csv = sink_output(
            [&](const api::sink& out) { return example_.write_export("csv", out, {7, 7}, named); }, &written);
        std::string header, integral;
        for (const api::csv_column& column : api::recording::csv_columns_of(named)) {
            header += (header.empty() ? "" : ",") + column.name;
            integral += column.integral ? 'i' : 'd';
        }
        EXPECT_EQ(header, written_csv.substr(0, written_csv.find('\n')));
        EXPECT_EQ(integral, metres_too ? "iididdd" : "iididd");
    }
    // Refused, filling nothing: a span too few or too many, one of the
    // other type, one too short, a request the CSV export refuses.
    struct refused_case {
        const char* what;
        std::vector<api::csv_column_span> spans;
        api::error code;
        std::string words;
    };
    std::vector<api::csv_column_span> no_metres(into.begin(), into.end() - 1), extra = into, range_double = into,
                                                 short_x = into;
    extra.emplace_back(std::span(metres));
    range_double[3] = std::span(metres);
    short_x[4] = std::span(x).first(rows - 1);
    const refused_case cases[] = {
        {"no range_m", no_metres, api::error::columns_mismatch, "6 spans for 7 columns"},
        {"one too many", extra, api::error::columns_mismatch, "8 spans for 7 columns"},
        {"none", {}, api::error::columns_mismatch, "0 spans for 7 columns"},
        {"range of doubles", range_double, api::error::columns_mismatch,
         "column range: a span of double for a column of int64"},
        {"short x", short_x, api::error::buffer_too_small,
         "a span of " + std::to_string(rows - 1) + " values is too small: the run needs " + std::to_string(rows)},
    };
    std::fill(scan.begin(), scan.end(), -7);
    for (const refused_case& c : cases) {
        const api::outcome r = example_.fill_csv_columns(c.spans, {7, 9}, skip);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(api::to_string(r), c.words) << c.what;
        EXPECT_EQ(std::count(scan.begin(), scan.end(), -7), static_cast<std::ptrdiff_t>(rows)) << c.what;
    }
    api::export_options points;
    points.points = true;
    EXPECT_EQ(example_.fill_csv_columns(into, {7, 9}, points).code, api::error::option_not_taken);
    EXPECT_EQ(example_.csv_rows({7, 9}, points), 0u);
}

TEST_F(RecordingTest, ExportsAreScantoolsToASinkAndToAFile) {
    for (std::string_view name : api::recording::export_formats()) {
        const std::string format(name), file = "tool." + format;
        const std::string expected = run(SCANTOOL_PROGRAM,
            {"scantool", "export", SCANLIST_EXAMPLE_SCAN, "-q", "--format", format, "-o", file, "--from", "2",
             "--to", "9"},
            file);
        ASSERT_FALSE(expected.empty()) << format;
        const api::scan_range scans{2, 9};
        api::outcome result;
        EXPECT_EQ(sink_output([&](const api::sink& out) { return example_.write_export(format, out, scans); },
                              &result),
                  expected) << format;
        EXPECT_TRUE(result) << format;
        const fs::path path = dir_ / ("library." + format);
        ASSERT_TRUE(example_.write_export(format, path.string(), scans)) << format;
        EXPECT_EQ(read_bytes(path), expected) << format;
    }
}

// A scan file's bytes: the header's three floats, then records.
std::string scan_file(float range, float resolution, float unit, size_t record_bytes) {
    std::string bytes(12 + record_bytes, '\0');
    std::memcpy(bytes.data(), &range, 4);
    std::memcpy(bytes.data() + 4, &resolution, 4);
    std::memcpy(bytes.data() + 8, &unit, 4);
    return bytes;
}

TEST_F(RecordingTest, LoadFailuresAreOutcomes) {
    struct {
        const char* what;
        std::string bytes;
        api::error code;
    } cases[] = {
        {"too short", std::string(11, '\0'), api::error::too_short},
        {"empty", std::string(), api::error::too_short},
        {"no beam count (range below 0)", scan_file(-180, 1, 100, 64), api::error::no_beam_count},
        {"no beam count (resolution 0)", scan_file(180, 0, 100, 64), api::error::no_beam_count},
        {"too many beams", scan_file(180, 0.01f, 100, 64), api::error::no_beam_count},
    };
    for (const auto& c : cases) {
        api::recording from_memory;
        const api::outcome in_memory = from_memory.load(as_bytes(c.bytes));
        EXPECT_EQ(in_memory.code, c.code) << c.what;
        EXPECT_FALSE(in_memory) << c.what;
        EXPECT_FALSE(from_memory.loaded()) << c.what;
        const fs::path path = dir_ / "bad.scan";
        write_bytes(path, c.bytes);
        api::recording from_file;
        const api::outcome opened = from_file.open(path.string());
        EXPECT_EQ(opened.code, c.code) << c.what;
        EXPECT_EQ(opened.path, path.string());
        EXPECT_EQ(opened.file_size, c.bytes.size()) << c.what;
        EXPECT_EQ(from_file.scan_count(), 0);
    }
    // A recording that fails to load holds nothing, whatever it held.
    const api::outcome missing = example_.open((dir_ / "missing.scan").string());
    EXPECT_EQ(missing.code, api::error::cannot_open);
    EXPECT_EQ(missing.system_error, ENOENT);
    EXPECT_FALSE(example_.loaded());
    EXPECT_EQ(example_.write_listing(api::listing_form::ranges, (dir_ / "x.txt").string()).code,
              api::error::not_loaded);
    EXPECT_FALSE(fs::exists(dir_ / "x.txt"));
}

// A header no scanner has loads only when not strict: open, load and
// view refuse it alike, with the header's values and scantool's words.
TEST_F(RecordingTest, AHeaderNoScannerHasOpensOnlyWhenNotStrict) {
    // A fan of 400 degrees in steps of 100: 5 beams a record, 2 scans.
    const std::string odd = scan_file(400, 100, 10, 3 * 14);
    const fs::path path = dir_ / "odd.scan";
    write_bytes(path, odd);
    api::recording r;
    const api::outcome outcomes[] = {r.open(path.string()), r.load(as_bytes(odd)), r.view(as_bytes(odd))};
    for (const api::outcome& refused : outcomes) {
        EXPECT_EQ(refused.code, api::error::implausible_header);
        EXPECT_EQ(refused.angular_range, 400);
        EXPECT_EQ(refused.angular_resolution, 100);
        EXPECT_EQ(refused.file_size, odd.size());
    }
    EXPECT_FALSE(r.loaded());
    EXPECT_EQ(api::to_string(outcomes[0]),
              path.string() + ": not a scan file: angular_range 400 is outside 0 to 360 degrees");
    EXPECT_EQ(api::to_string(outcomes[1]), "not a scan file: angular_range 400 is outside 0 to 360 degrees");
    ASSERT_TRUE(r.open(path.string(), {.strict = false}));
    EXPECT_EQ(r.scan_count(), 2);
    EXPECT_EQ(r.beam_count(), 5);
    ASSERT_TRUE(r.load(as_bytes(odd), {.strict = false}));
    ASSERT_TRUE(r.view(as_bytes(odd), {.strict = false}));
    EXPECT_TRUE(api::check_header(180, 0.5f, 100));
    EXPECT_EQ(api::check_header(180, 0.5f, 0).code, api::error::implausible_header);
    EXPECT_EQ(api::to_string(api::check_header(180, 0.7f, 100)),
              "not a scan file: angular_resolution 0.7 does not divide the range into whole steps "
              "(257.14285 steps)");
}

TEST_F(RecordingTest, WriteFailuresAreOutcomes) {
    const std::string nowhere = (dir_ / "no-such-folder" / "out.txt").string();
    const api::outcome unopened = example_.write_listing(api::listing_form::points, nowhere);
    EXPECT_EQ(unopened.code, api::error::cannot_open_output);
    EXPECT_EQ(unopened.system_error, ENOENT);
    EXPECT_EQ(unopened.path, nowhere);

    size_t taken = 0;
    const api::outcome refused = example_.write_export("csv", [&](const char*, size_t size) {
        taken += size;
        return false;
    });
    EXPECT_EQ(refused.code, api::error::cannot_write_output);
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(example_.write_export("csv", api::sink{}).code, api::error::cannot_open_output);
    EXPECT_EQ(example_.write_export("xls", (dir_ / "out.xls").string()).code, api::error::unknown_format);
    EXPECT_FALSE(fs::exists(dir_ / "out.xls"));
}

// A path that holds a NUL names no file: the system would take the name
// as ending there, and open or replace another file. Refused before any
// open (EINVAL), that other file as it was. A name longer than the file
// system takes is refused at the open, before a byte is written.
TEST_F(RecordingTest, PathsThatNameNoFileAreOutcomes) {
    const fs::path input = dir_ / "in.scan";
    fs::copy_file(SCANLIST_EXAMPLE_SCAN, input);
    write_bytes(dir_ / "a", "another file\n");
    const std::string with_nul = (dir_ / "a").string() + std::string(1, '\0') + "b.csv";
    for (const api::outcome& refused :
         {example_.write_export("csv", with_nul), example_.write_listing(api::listing_form::ranges, with_nul)}) {
        EXPECT_EQ(refused.code, api::error::cannot_open_output);
        EXPECT_EQ(refused.system_error, EINVAL);
        EXPECT_EQ(refused.path, with_nul);
    }
    EXPECT_EQ(read_bytes(dir_ / "a"), "another file\n");
    api::recording rec;
    const api::outcome opened = rec.open(input.string() + std::string(1, '\0') + "x");
    EXPECT_EQ(opened.code, api::error::cannot_open);
    EXPECT_EQ(opened.system_error, EINVAL);
    EXPECT_FALSE(rec.loaded());

    const std::string too_long = (dir_ / (std::string(252, 'n') + ".csv")).string();
    for (const char* format : {"csv", "npy"}) {
        const api::outcome refused = example_.write_export(format, too_long);
        EXPECT_EQ(refused.code, api::error::cannot_open_output) << format;
        EXPECT_EQ(refused.system_error, ENAMETOOLONG) << format;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a", "in.scan"}));
}

// The file a recording was opened from, by any name, is never written
// over: output_is_input, the file's bytes and the folder as they were. A
// copy of it is another file, and so is a new file put at its name.
TEST_F(RecordingTest, AnOutputThatIsTheInputIsRefused) {
    const fs::path input = dir_ / "in.scan";
    fs::copy_file(SCANLIST_EXAMPLE_SCAN, input);
    fs::create_directory(dir_ / "d");
    fs::create_symlink("../in.scan", dir_ / "d" / "link.scan");
    fs::create_hard_link(input, dir_ / "hard.scan");
    const std::string original = read_bytes(input);
    api::recording rec;
    ASSERT_TRUE(rec.open(input.string()));
    const int descriptor = ::open(input.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    const std::vector<std::string> spellings = {
        input.string(), (dir_ / "d" / ".." / "in.scan").string(), (dir_ / "d" / "link.scan").string(),
        (dir_ / "hard.scan").string(), "/dev/fd/" + std::to_string(descriptor)};
    auto listing = [&] {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) entries.push_back(entry.path());
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    const std::vector<fs::path> before = listing();
    for (const std::string& output : spellings) {
        SCOPED_TRACE(output);
        for (const api::outcome& refused :
             {rec.write_export("csv", output), rec.write_export("npy", output),
              rec.write_listing(api::listing_form::points, output)}) {
            EXPECT_EQ(refused.code, api::error::output_is_input);
            EXPECT_EQ(refused.system_error, 0);
            EXPECT_EQ(refused.path, output);
        }
        EXPECT_TRUE(read_bytes(input) == original) << "the input was changed";
        EXPECT_EQ(listing(), before);
    }
    ::close(descriptor);
    // Another file: a copy, then a new file renamed over the input's name.
    fs::copy_file(input, dir_ / "copy.scan");
    EXPECT_TRUE(rec.write_export("csv", (dir_ / "copy.scan").string()));
    EXPECT_EQ(read_bytes(dir_ / "copy.scan").rfind("scan,beam,", 0), 0u);
    fs::rename(dir_ / "copy.scan", input);
    EXPECT_TRUE(rec.write_export("csv", input.string()));
    EXPECT_EQ(read_bytes(input).rfind("scan,beam,", 0), 0u);
    EXPECT_TRUE(read_bytes(dir_ / "hard.scan") == original) << "the recording's own file is another";
}

}  // namespace

namespace {

// The NPY file's data after its 128-byte header (scantool writes a header of 128 bytes).
std::string npy_data(const std::string& npy) { return npy.substr(128); }

}  // namespace

TEST_F(RecordingTest, ViewLeavesTheBytesInPlaceAndATrailingFragmentOut) {
    const std::string whole = read_bytes(SCANLIST_EXAMPLE_SCAN);
    api::recording viewed;
    ASSERT_TRUE(viewed.view(as_bytes(whole)));
    ASSERT_EQ(viewed.scan_count(), example_.scan_count());
    EXPECT_EQ(reinterpret_cast<const char*>(viewed.ranges(0)->data()), whole.data() + 12 + 726 + 4);
    EXPECT_EQ(viewed.record_size(), 726u);
    for (int32_t s = 0; s < viewed.scan_count(); s += 37)
        EXPECT_TRUE(std::ranges::equal(*viewed.ranges(s), *example_.ranges(s)));
    // A further record short of 6 bytes: the store pads it into a scan, the view leaves it out.
    const std::string longer = whole + std::string(720, '\x01');
    api::recording padded, in_place;
    ASSERT_TRUE(padded.load(as_bytes(longer)));
    ASSERT_TRUE(in_place.view(as_bytes(longer)));
    EXPECT_EQ(padded.scan_count(), example_.scan_count() + 1);
    EXPECT_TRUE(padded.padded_scan());
    EXPECT_EQ(in_place.scan_count(), example_.scan_count());
    EXPECT_FALSE(in_place.padded_scan());
    EXPECT_EQ(in_place.trailing_bytes(), 720u);
    // The loader's checks, in its order.
    api::recording refused;
    EXPECT_EQ(refused.view(as_bytes(whole.substr(0, 11))).code, api::error::too_short);
    EXPECT_EQ(refused.view(as_bytes(scan_file(180, 0, 100, 800))).code, api::error::no_beam_count);
    EXPECT_FALSE(refused.loaded());
}

TEST_F(RecordingTest, PointsAndEveryExportOptionAreScantools) {
    const int32_t scans = example_.scan_count();
    const int beams = example_.beam_count();
    std::vector<double> xy(static_cast<size_t>(scans) * static_cast<size_t>(beams) * 2);
    const struct {
        api::frame frame;
        api::no_return rule;
        std::vector<std::string> flags;
    } cases[] = {
        {api::frame::listing, {}, {}},
        {api::frame::ros, {8191, api::kept_point::nan}, {"--frame", "ros", "--max-range", "8191"}},
        {api::frame::listing, {1000, api::kept_point::zero}, {"--no-return", "zero", "--max-range", "1000"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"scantool", "export", SCANLIST_EXAMPLE_SCAN, "-q", "--points", "-o", "p.npy"};
        argv.insert(argv.end(), c.flags.begin(), c.flags.end());
        const std::string expected = npy_data(run(SCANTOOL_PROGRAM, argv, "p.npy"));
        ASSERT_EQ(example_.scans_in(), scans);
        ASSERT_EQ(example_.point_values(), xy.size());
        ASSERT_TRUE(example_.points(xy, {}, c.frame, c.rule));
        ASSERT_EQ(expected.size(), xy.size() * sizeof(double));
        EXPECT_EQ(std::memcmp(expected.data(), xy.data(), expected.size()), 0) << c.flags.size();
    }
    std::vector<bool> expected_mask;
    std::unique_ptr<bool[]> mask(new bool[static_cast<size_t>(scans) * static_cast<size_t>(beams)]);
    ASSERT_EQ(example_.scans_in({5, 5}), 1);
    ASSERT_TRUE(example_.no_return_mask({mask.get(), static_cast<size_t>(beams)}, {5, 5}, {8191, {}}));
    // A span short of the run's values is refused, and nothing written.
    std::vector<double> short_xy(2 * static_cast<size_t>(beams) - 1, 7.0);
    const api::outcome refused = example_.points(short_xy, {5, 5});
    EXPECT_EQ(refused.code, api::error::buffer_too_small);
    EXPECT_EQ(refused.lowest, 2 * beams);
    EXPECT_TRUE(std::ranges::all_of(short_xy, [](double v) { return v == 7.0; }));
    EXPECT_EQ(example_.no_return_mask({mask.get(), static_cast<size_t>(beams) - 1}, {5, 5}).code,
              api::error::buffer_too_small);
    for (int i = 0; i < beams; ++i) {
        const int16_t v = (*example_.ranges(5))[static_cast<size_t>(i)];
        EXPECT_EQ(mask[static_cast<size_t>(i)], v == 0 || v >= 8191) << i;
    }
    // The options of the formats that take them, through the library as on the command line.
    api::export_options csv;
    csv.points_frame = api::frame::ros;
    csv.range_m = true;
    csv.decimals = 6;
    csv.beams_without_return = {8191, api::kept_point::zero};
    const std::string tool_csv = run(SCANTOOL_PROGRAM,
        {"scantool", "export", SCANLIST_EXAMPLE_SCAN, "-q", "-o", "t.csv", "--frame", "ros", "--range-m",
         "--decimals", "6", "--max-range", "8191", "--no-return", "zero"}, "t.csv");
    ASSERT_TRUE(example_.write_export("csv", (dir_ / "l.csv").string(), {}, csv));
    EXPECT_EQ(read_bytes(dir_ / "l.csv"), tool_csv);
    const auto formats = api::recording::export_formats();
    if (std::find(formats.begin(), formats.end(), "mcap") == formats.end()) return;
    api::export_options mcap;
    mcap.rate = 4.5;
    mcap.start_time = 1700000000250000000ull;
    mcap.frame_id = "base_laser";
    mcap.topic = "/front/scan";
    mcap.compression = "lz4";
    mcap.compression_level = 9;
    const std::string tool_mcap = run(SCANTOOL_PROGRAM,
        {"scantool", "export", SCANLIST_EXAMPLE_SCAN, "-q", "-o", "t.mcap", "--rate", "4.5", "--start-time",
         "1700000000.25", "--frame-id", "base_laser", "--topic", "/front/scan", "--compression", "lz4",
         "--compression-level", "9"}, "t.mcap");
    ASSERT_TRUE(example_.write_export("mcap", (dir_ / "l.mcap").string(), {}, mcap));
    EXPECT_EQ(read_bytes(dir_ / "l.mcap"), tool_mcap);
    mcap.compression = "brotli";
    const api::outcome brotli = example_.write_export("mcap", (dir_ / "l.mcap").string(), {}, mcap);
    EXPECT_EQ(brotli.code, api::error::bad_option);
    EXPECT_EQ(to_string(brotli), "--compression: compression is none, zstd or lz4, not 'brotli'");
}
