// The format table against what the writers write and what the help, the
// manual and docs/formats.md say: each format's files start with its
// signature, and every list of formats, extensions, signatures and
// compression levels in the documents is the table's.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/export_format.h"
#include "scanlist/formats.h"
#include "tool_run.h"
#include "tool_test_support.h"

namespace {

using namespace scantool_test;
using scanlist::export_format;
using scanlist::export_formats;
using scanlist::output_format;
using scanlist::output_formats;
using scanlist_test::memory_file_system;

// Reads a file under SCANLIST_SOURCE_DIR whole, in binary mode so line ends reach the searches
// unchanged. An unopenable or empty file gives an empty string and records a failure with its
// path. The check is EXPECT because gtest's ASSERT returns without a value and can't be used in a
// function that returns a string.
std::string read_source(const char* relative) {
    std::ifstream in(std::string(SCANLIST_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << relative;
    return text.str();
}

// The manual's text with its escapes undone: "\-" is '-', "\(rs" a
// backslash, font changes dropped.
std::string man_text() {
    // One pass over the source, and what it writes is never scanned again: "\(rsx93" becomes
    // "\x93", the form written() produces. Only these escapes are undone; macro lines such as
    // ".TP" and ".RB" stay, and the searches below include them.
    const std::string roff = read_source("man/scantool.1");
    std::string text;
    for (size_t k = 0; k < roff.size(); ++k) {
        if (roff.compare(k, 2, "\\-") == 0) {
            text += '-';
            // Each branch skips one character less than its escape's length, as the loop's own ++k
            // takes the last one. Near the end of the text compare() sees a shorter piece and
            // simply doesn't match.
            ++k;
        } else if (roff.compare(k, 4, "\\(rs") == 0) {
            text += '\\';
            k += 3;
        } else if (roff.compare(k, 3, "\\fI") == 0 || roff.compare(k, 3, "\\fR") == 0 ||
                   roff.compare(k, 3, "\\fB") == 0) {
            k += 2;
        } else {
            text += roff[k];
        }
    }
    return text;
}

std::string capitals(std::string_view name) {
    std::string upper(name);
    // The cast to unsigned char matters: toupper is undefined for a negative char other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A signature as the documents write it: "\x93NUMPY", "ply" (its line
// end left out).
std::string written(std::string_view signature) {
    // Only line ends at the back go: "ply\n" becomes "ply", while one inside the signature would
    // be written as "\x0a".
    while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r'))
        signature.remove_suffix(1);
    std::string text;
    for (char c : signature) {
        // Unsigned, so that a byte above 0x7f gives table indexes from 0 to 15: 0x93 >> 4 is 9 and
        // 0x93 & 15 is 3, which makes "\x93".
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            text += c;
        } else {
            const char digits[] = "0123456789abcdef";
            text += "\\x";
            text += digits[u >> 4];
            text += digits[u & 15];
        }
    }
    return text;
}

// Puts the separator before an item only once there is text, so the list has none at its ends and
// an empty range gives "". The part function turns an item into its string, which lets one helper
// serve table rows and plain strings.
template <class Range, class Part>
std::string joined(const Range& items, const std::string& separator, const Part& part) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : separator) + part(item);
    return text;
}

TEST(FormatTable, EveryFormatHasItsFacts) {
    std::vector<std::string_view> names, signatures;
    for (const export_format& f : export_formats()) {
        SCOPED_TRACE(std::string(f.name));
        EXPECT_FALSE(f.description.empty());
        // Both directions at once: a format with the option must list compressions, and one
        // without it must list none.
        EXPECT_EQ((f.options & scanlist::option_mcap) != 0, !f.compressions.empty());
        // Taken before the folder is skipped, so its name also counts in the search for
        // duplicates.
        names.push_back(f.name);
        if (f.extension.empty()) continue;  // a folder (rosbag2): no file of its own to name or sign
        // A scan file has no signature: it is an input again.
        EXPECT_EQ(f.signatures.empty(), (f.options & scanlist::format_is_recording) != 0);
        // ".ply" must belong to "ply". The skip above keeps an empty extension away from
        // substr(1), which would throw, and from front(), which would be undefined.
        EXPECT_EQ(f.extension.substr(1), f.name);
        EXPECT_EQ(f.extension.front(), '.');
        signatures.insert(signatures.end(), f.signatures.begin(), f.signatures.end());
    }
    for (const output_format& f : output_formats()) {
        SCOPED_TRACE(std::string(f.name));
        EXPECT_FALSE(f.description.empty());
        EXPECT_FALSE(f.signature.empty());
        EXPECT_FALSE(f.extensions.empty());
        names.push_back(f.name);
        signatures.push_back(f.signature);
    }
    // No name twice, and no signature that starts another's.
    for (size_t a = 0; a < names.size(); ++a)
        for (size_t b = a + 1; b < names.size(); ++b) EXPECT_NE(names[a], names[b]);
    // Every ordered pair is tried, because starts_with holds in one direction only: "abc" starts
    // with "ab", but not the reverse. Two equal signatures fail as well.
    for (size_t a = 0; a < signatures.size(); ++a)
        for (size_t b = 0; b < signatures.size(); ++b) {
            if (a != b) {
                EXPECT_FALSE(signatures[a].starts_with(signatures[b])) << a << " " << b;
            }
        }
}

// What scantool writes starts with the table's signature, and a file
// that does is refused as input by the format's name.
TEST(FormatTable, WhatEachWriterWritesStartsWithItsSignature) {
    memory_file_system mfs;
    mfs.files["in.scan"] = three_scan_file();
    std::vector<std::pair<std::vector<std::string>, std::string_view>> runs;  // command, signature
    for (const export_format& f : export_formats())
        if (!f.signatures.empty())  // not a folder's
            runs.push_back({{"export", "in.scan", "-o", "-", "--format", std::string(f.name)}, f.signatures[0]});
    for (const output_format& f : output_formats()) {
        // Output formats of commands other than list and view get no run here.
        if (f.command == "list") runs.push_back({{"list", "in.scan", "-o", "-"}, f.signature});
        // view's --format is there with the page only.
        if (f.command == "view" && scanlist::find_output_format("html") == nullptr)
            runs.push_back({{"view", "in.scan", "-o", "-"}, f.signature});
        else if (f.command == "view")
            runs.push_back({{"view", "in.scan", "-o", "-", "--format", std::string(f.name)}, f.signature});
    }
    for (const auto& [args, signature] : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        const std::vector<std::string>& command = args;
        const tool_run r = run_tool(mfs, command);
        // An ASSERT ends the whole test at the first failed command, so the remaining runs aren't
        // tried.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with(signature)) << r.out.substr(0, 40);
        // Only exports are read back; for them the last argument is the format's name, which the
        // expected message needs in capitals.
        if (command[0] != "export") continue;
        // Each export replaces the one before under the same name, so info sees the bytes just
        // written.
        mfs.files["written"] = r.out;
        const tool_run again = run_tool(mfs, {"info", "written"});
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.err, "scantool: written: this is a " + capitals(command.back()) +
                                 " file, not a scan file\n");
    }
}

// The library's descriptions are the table's, in its order.
TEST(FormatTable, TheLibrarysDescriptions) {
    const std::vector<scanlist::api::format_description> all = scanlist::api::format_descriptions();
    // k runs on through both loops: the library's list must hold the export formats first, then
    // the output formats that have a command.
    size_t k = 0;
    for (const export_format& f : export_formats()) {
        // Must stop the test, not just record a failure, since the next lines index all[k].
        ASSERT_LT(k, all.size());
        EXPECT_EQ(all[k].name, f.name);
        EXPECT_EQ(all[k].command, "export");
        EXPECT_EQ(all[k].description, f.description);
        EXPECT_EQ(all[k].compressions.size(), f.compressions.size());
        ++k;
    }
    for (const output_format& f : output_formats()) {
        if (f.command.empty()) continue;
        ASSERT_LT(k, all.size());
        EXPECT_EQ(all[k].name, f.name);
        EXPECT_EQ(all[k].command, f.command);
        ++k;
    }
    // Catches extra entries at the end of the library's list, which the loops above would not
    // reach.
    EXPECT_EQ(k, all.size());
    const auto csv = all.front();
    EXPECT_EQ(csv.name, "csv");
    EXPECT_TRUE(csv.text);
    for (const char* option : {"skip_zero", "max_range", "range_m", "decimals", "frame", "no_return"})
        EXPECT_NE(std::find(csv.options.begin(), csv.options.end(), option), csv.options.end()) << option;
    EXPECT_EQ(std::find(csv.options.begin(), csv.options.end(), "points"), csv.options.end());
}

// "zstd 1 to 19 (default 3), lz4 1 to 12 (default 1" from the table.
std::vector<std::string> level_texts() {
    std::vector<std::string> texts;
    for (const export_format& f : export_formats())
        for (const scanlist::compression_facts& c : f.compressions)
            if (c.highest > 0)
                texts.push_back(std::string(c.name) + " " + std::to_string(c.lowest) + " to " +
                                std::to_string(c.highest) + " (default " + std::to_string(c.standard));
    return texts;
}

TEST(FormatTable, TheHelpNamesTheTablesFormatsAndLevels) {
    memory_file_system mfs;
    const std::string help = run_tool(mfs, {"export", "--help"}).out;
    const auto name = [](const export_format& f) { return std::string(f.name); };
    // The newline after the list makes an additional format at its end fail, not only a missing
    // one.
    EXPECT_NE(help.find("--format " + joined(export_formats(), "|", name) + "\n"), std::string::npos) << help;
    std::string names = capitals(joined(export_formats(), ", ", name));
    // Turns the last comma into "or" after the capitals are made, so the word stays small: "CSV,
    // PLY, PCD" becomes "CSV, PLY or PCD". A single name has no comma and is left alone.
    if (const size_t last = names.rfind(", "); last != std::string::npos) names.replace(last, 2, " or ");
    EXPECT_NE(help.find("write scans as " + names + "\n"), std::string::npos) << names;
    for (const std::string& levels : level_texts()) EXPECT_NE(help.find(levels), std::string::npos) << levels;
}

// The manual and docs/formats.md describe the whole build: every format
// is there, and their lists are the table's.
TEST(FormatTable, TheManualAndTheFormatsDocListTheTablesFormats) {
#if !SCANLIST_HAVE_MCAP || !SCANLIST_HAVE_HTML || !SCANLIST_HAVE_BAG
    // GTEST_SKIP returns from the test, so none of the comparisons below run in a partial build.
    GTEST_SKIP() << "the documents describe a build with every format";
#endif
    const std::string man = man_text();
    // The document's lines joined: a list may break anywhere.
    std::string doc;
    // Each run of spaces and newlines becomes one space, and any at the start is dropped: "zstd
    // 1\n  to 19" is found as "zstd 1 to 19". The manual's text is not folded this way, so its
    // searches depend on its line breaks.
    for (char c : read_source("docs/formats.md")) {
        if (c == '\n' || c == ' ') {
            if (!doc.empty() && doc.back() != ' ') doc += ' ';
        } else {
            doc += c;
        }
    }
    const auto name = [](const export_format& f) { return std::string(f.name); };
    EXPECT_NE(man.find(".RB [ --format \" \" " + joined(export_formats(), " | ", name) + " ]\n"),
              std::string::npos);
    std::vector<std::string> extensions;  // a folder's has none
    for (const export_format& f : export_formats())
        if (!f.extension.empty()) extensions.emplace_back(f.extension);
    // Both parentheses are part of the search, so the list must match from its first extension to
    // its last.
    EXPECT_NE(man.find("(" + joined(extensions, ", ", [](const std::string& e) { return e; }) + ")"),
              std::string::npos);
    std::vector<std::string> view_names;
    for (const output_format& f : output_formats())
        if (f.command == "view") view_names.emplace_back(f.name);
    EXPECT_NE(man.find(".RB [ --format \" \" " + joined(view_names, " | ", [](const std::string& n) { return n; }) +
                       " ]\n"),
              std::string::npos);
    const size_t formats_section = man.find(".SH FORMATS\n");
    // Needed before the offset is used: a find that starts at npos fails for every format and
    // would hide the real cause.
    ASSERT_NE(formats_section, std::string::npos);
    for (const export_format& f : export_formats()) {
        SCOPED_TRACE(std::string(f.name));
        // Searching from the section's start keeps an equal entry earlier in the manual from
        // counting.
        EXPECT_NE(man.find(".TP\n.B " + std::string(f.name) + "\n", formats_section), std::string::npos);
        EXPECT_NE(doc.find("| " + capitals(f.name) + " | "), std::string::npos);
        // Where the documents list the signatures refused as input.
        if (f.signatures.empty()) continue;
        const std::string sig = written(f.signatures[0]);
        // The csv signature is looked for without the format's name before it, and in the doc
        // without a closing backtick, so the quoted text may continue past it.
        if (f.name == "csv") {
            EXPECT_NE(man.find(sig), std::string::npos);
            EXPECT_NE(doc.find("`" + sig), std::string::npos);
        } else {
            const std::string named = capitals(f.name);
            // Three layouts are accepted: name and signature on one line, the signature as an
            // argument of .IR on the next line, or that argument in quotes, which roff needs when
            // it contains a space.
            EXPECT_TRUE(man.find(named + " " + sig) != std::string::npos ||
                        man.find(named + "\n.IR " + sig + " ,") != std::string::npos ||
                        man.find(named + "\n.IR \"" + sig + "\" ,") != std::string::npos)
                << sig;
            EXPECT_NE(doc.find(capitals(f.name) + " `" + sig + "`"), std::string::npos) << sig;
        }
    }
    for (const std::string& levels : level_texts()) {
        EXPECT_NE(man.find(levels), std::string::npos) << levels;
        // Only the doc is lowered, so a codec name with a capital there still matches; the manual
        // must have the table's spelling.
        EXPECT_NE(lower(doc).find(levels), std::string::npos) << levels;
    }
}

}  // namespace
