// The table of bad export requests (tests/requests/bad_requests.txt), each
// run through scantool and through the C++ library against the bundled
// example: scantool's sentence and exit status, the library's outcome and
// to_string(), the same problem every time, and no file written by
// either. tests/python/test_bad_requests.py runs the Python module on the
// same table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "scanlist/scanlist.h"

namespace {

namespace api = scanlist::api;
namespace fs = std::filesystem;

struct bad_request {
    int line = 0;
    std::string format;
    std::vector<std::string> arguments;
    int status = 0;
    std::string scantool, library;
};

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The arguments split at blanks: "" an empty one, "a b" one with a blank,
// \xHH a byte.
std::vector<std::string> split_arguments(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word) out.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x') {
            word += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) out.push_back(word);
    return out;
}

std::vector<bad_request> read_table() {
    std::ifstream in(BAD_REQUESTS_TABLE);
    std::vector<bad_request> rows;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '|');) fields.push_back(trimmed(cell));
        if (fields.size() != 6) {
            ADD_FAILURE() << "line " << number << ": not six fields";
            continue;
        }
        bad_request r;
        r.line = number;
        r.format = fields[0];
        r.arguments = split_arguments(fields[1]);
        r.status = std::stoi(fields[2]);
        r.scantool = fields[3];
        r.library = fields[4] == "=" ? fields[3] : fields[4];
        rows.push_back(r);
    }
    return rows;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The library's request of scantool's arguments.
struct library_request {
    api::scan_range scans;
    api::export_options options;
};

library_request library_request_of(const std::vector<std::string>& arguments) {
    library_request r;
    api::export_options& o = r.options;
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& flag = arguments[k];
        const std::string value = k + 1 < arguments.size() ? arguments[k + 1] : "";
        bool takes_value = true;
        if (flag == "--points") o.points = true, takes_value = false;
        else if (flag == "--skip-zero") o.skip_zero = true, takes_value = false;
        else if (flag == "--keep-zero") o.keep_zero = true, takes_value = false;
        else if (flag == "--range-m") o.range_m = true, takes_value = false;
        else if (flag == "--decimals") o.decimals = std::stoi(value);
        else if (flag == "--max-range") o.beams_without_return.max_range = std::stoi(value);
        else if (flag == "--no-return")
            o.beams_without_return.kept_as = value == "zero" ? api::kept_point::zero : api::kept_point::nan;
        else if (flag == "--frame") o.points_frame = value == "ros" ? api::frame::ros : api::frame::listing;
        else if (flag == "--rate") o.rate = std::stod(value);
        else if (flag == "--start-time") o.start_time = std::stoull(value) * 1000000000ull;
        else if (flag == "--frame-id") o.frame_id = value;
        else if (flag == "--topic") o.topic = value;
        else if (flag == "--compression") o.compression = value;
        else if (flag == "--compression-level") o.compression_level = std::stoi(value);
        else if (flag == "--parent-frame") o.parent_frame = value;
        else if (flag == "--laser-pose") {
            std::stringstream numbers(value);
            std::string number;
            for (double& v : o.laser_pose.emplace())
                if (std::getline(numbers, number, ',')) v = std::stod(number);
        }
        else if (flag == "--no-tf") o.tf = false, takes_value = false;
        else if (flag == "--cloud") o.cloud = true, takes_value = false;
        else if (flag == "--cloud-topic") o.cloud_topic = value;
        else if (flag == "--from") r.scans.first = std::stoi(value);
        else if (flag == "--to") r.scans.last = std::stoi(value);
        else ADD_FAILURE() << "unknown flag " << flag;
        if (takes_value) ++k;
    }
    return r;
}

class BadRequests : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("scanlist_bad_requests_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ASSERT_TRUE(example_.open(SCANLIST_EXAMPLE_SCAN));
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Whether the folder is empty; emptied for the next row either way.
    bool empty_folder() const {
        const bool empty = fs::is_empty(dir_);
        for (const fs::directory_entry& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        return empty;
    }

    fs::path dir_;
    api::recording example_;
};

TEST_F(BadRequests, TheTableHasEveryRuleAtAndPastItsLimits) {
    // At least forty, and each through every front end.
    EXPECT_GE(read_table().size(), 40u);
}

TEST_F(BadRequests, ScantoolRefusesEachAndWritesNothing) {
    for (const bad_request& r : read_table()) {
        const std::string out = (dir_ / ("out." + r.format)).string();
        std::vector<std::string> argv = {"scantool", "export", SCANLIST_EXAMPLE_SCAN, "-q", "-o", out};
        argv.insert(argv.end(), r.arguments.begin(), r.arguments.end());
        e2e::child_process child(SCANTOOL_PROGRAM, argv, dir_.string(), e2e::child_input::dev_null);
        ASSERT_TRUE(child.started()) << child.start_error();
        const e2e::child_result result = child.finish(std::chrono::seconds(120));
        ASSERT_TRUE(result.exited) << "line " << r.line << ": " << e2e::describe(result);
        EXPECT_EQ(result.exit_status, r.status) << "line " << r.line;
        const std::string expected =
            replaced(replaced(r.scantool, "{in}", SCANLIST_EXAMPLE_SCAN), "{out}", out);
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), "scantool: " + expected)
            << "line " << r.line;
        EXPECT_TRUE(empty_folder()) << "line " << r.line;
    }
}

TEST_F(BadRequests, TheLibraryRefusesEachAsScantoolDoesAndWritesNothing) {
    for (const bad_request& r : read_table()) {
        if (r.library == "-") continue;
        const library_request request = library_request_of(r.arguments);
        const std::string out = (dir_ / ("out." + r.format)).string();
        const api::outcome to_path = example_.write_export(r.format, out, request.scans, request.options);
        EXPECT_FALSE(to_path) << "line " << r.line;
        EXPECT_EQ(to_string(to_path), replaced(replaced(r.library, "{in}: ", ""), "{out}", out))
            << "line " << r.line;
        EXPECT_TRUE(empty_folder()) << "line " << r.line;
        // A sink is never given a byte.
        size_t bytes = 0;
        const api::sink counting = [&bytes](const char*, size_t size) {
            bytes += size;
            return true;
        };
        const api::outcome to_sink = example_.write_export(r.format, counting, request.scans, request.options);
        EXPECT_EQ(to_sink.code, to_path.code) << "line " << r.line;
        EXPECT_EQ(to_string(to_sink), replaced(replaced(r.library, "{in}: ", ""), "{out}: ", ""))
            << "line " << r.line;
        EXPECT_EQ(bytes, 0u) << "line " << r.line;
    }
}

}  // namespace
