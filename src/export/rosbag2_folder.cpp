/*
 * Turns a run of scans into a bag folder in a fixed order: refuse a path that is taken or names no
 * folder, stage a hidden folder beside the target, write the MCAP, describe it in metadata.yaml,
 * rename. The staged_folder object owns the temporary folder, so an early return cleans up through
 * its destructor, and only a successful place ends that ownership. The put_ helpers build the YAML
 * by appending to one string, with nesting expressed solely by the indent passed in. The
 * metadata's times and counts come from the same scans and request that write_mcap was given.
 */
#include "export/rosbag2_folder.h"

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "export/export_check.h"
#include "export/laser_scan_cdr.h"
#include "export/point_cloud2_cdr.h"
#include "export/tf_message_cdr.h"
#include "export/ros_qos.h"

namespace scanlist {

namespace {

// A YAML double-quoted scalar: every byte as it is but the quote, the
// backslash and control characters, which are escaped (the text is UTF-8,
// which YAML takes as it is).
void put_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '"';
    for (const char c : text) {
        // Plain char may be signed, which would make UTF-8 bytes from 0x80 up negative and send
        // them into the control-character branch.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (b < 0x20 || b == 0x7F) {
            // Two digits, high half first: byte 0x1B takes hex[1] and hex[11] and becomes \x1B.
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// The value goes out unquoted, so free text belongs in put_string. An empty value leaves a bare
// key that opens a nested block, and a key may itself begin with "- " to start a sequence item.
void put_line(std::string& out, int indent, std::string_view key, std::string_view value) {
    out.append(static_cast<size_t>(indent), ' ');
    out += key;
    out += ':';
    if (!value.empty()) {
        out += ' ';
        out += value;
    }
    out += '\n';
}

void put_number(std::string& out, int indent, std::string_view key, uint64_t value) {
    put_line(out, indent, key, std::to_string(value));
}

// Quoting comes first, so an empty value reaches put_line as two quote characters and is written
// as an empty string, not as a bare key, which YAML reads as null.
void put_string(std::string& out, int indent, std::string_view key, std::string_view value) {
    std::string quoted;
    put_quoted(quoted, value);
    put_line(out, indent, key, quoted);
}

// "starting_time" and "duration" as rosbag2 nests them.
void put_times(std::string& out, int indent, uint64_t start, uint64_t end) {
    put_line(out, indent, "starting_time", {});
    put_number(out, indent + 2, "nanoseconds_since_epoch", start);
    put_line(out, indent, "duration", {});
    // Unsigned subtraction: end must not lie before start, or the duration wraps to a huge number.
    // Start 1000 and end 1500 give 500.
    put_number(out, indent + 2, "nanoseconds", end - start);
}

namespace fs = std::filesystem;

// The path of a UTF-8 name, on every platform.
fs::path path_of(std::string_view utf8) {
    // Built from char8_t, the text is taken as UTF-8; plain char would be read in the platform's
    // narrow encoding, on Windows usually a code page.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// An error code without a value becomes EIO, so a failure is not reported with error 0.
int error_of(const std::error_code& e) { return e ? e.value() : EIO; }

// The temporary folder beside `target`, made empty, which will hold
// `files`; removed with the object unless placed, and by a cleanup signal
// while staged (file_system.h).
class staged_folder {
public:
    // Tries .NAME.partial-0 up to .NAME.partial-999. Only EEXIST moves on to the next number;
    // another error stops at once. path_ is set only on success, so an empty path() is how the
    // caller sees failure.
    staged_folder(const fs::path& target, std::string_view name, const char* const (&files)[2]) {
        for (int k = 0; k < 1000 && folder_ == nullptr; ++k) {
            std::string hidden(".");
            hidden.append(name).append(".partial-").append(std::to_string(k));
            fs::path candidate = target.parent_path() / path_of(hidden);
            int error = 0;
            folder_ = make_staged_directory(utf8_of(candidate).c_str(), files, std::size(files), &error);
            if (folder_ != nullptr) path_ = std::move(candidate);
            else if (error != EEXIST) {
                error_ = error;
                return;
            }
        }
        if (folder_ == nullptr && error_ == 0) error_ = EEXIST;
    }
    staged_folder(const staged_folder&) = delete;
    staged_folder& operator=(const staged_folder&) = delete;
    ~staged_folder() {
        if (folder_ != nullptr) release_staged_directory(folder_);
    }

    const fs::path& path() const { return path_; }
    int error() const { return error_; }
    // Renamed to `target`: 0, or the error number.
    int place(const fs::path& target) {
        const int error = place_staged_directory(folder_, utf8_of(target).c_str());
        if (error == 0) {
            release_staged_directory(folder_);
            // Cleared so the destructor does not release it a second time; after a failed rename
            // it stays set and the destructor still cleans up.
            folder_ = nullptr;
        }
        return error;
    }

private:
    staged_directory* folder_ = nullptr;
    fs::path path_;
    int error_ = 0;
};

}  // namespace

std::string rosbag2_metadata(const rosbag2_facts& facts) {
    uint64_t total = 0;
    for (size_t k = 0; k < facts.topic_count; ++k) total += facts.topics[k].messages;
    std::string out;
    put_line(out, 0, "rosbag2_bagfile_information", {});
    put_number(out, 2, "version", 5);
    put_line(out, 2, "storage_identifier", "mcap");
    put_line(out, 2, "duration", {});
    put_number(out, 4, "nanoseconds", facts.end - facts.start);
    put_line(out, 2, "starting_time", {});
    put_number(out, 4, "nanoseconds_since_epoch", facts.start);
    put_number(out, 2, "message_count", total);
    put_line(out, 2, "topics_with_message_count", {});
    for (size_t k = 0; k < facts.topic_count; ++k) {
        const rosbag2_topic& t = facts.topics[k];
        // The dash and space take two columns, so this key really sits in column 6: message_count
        // at 6 is its sibling, and the entries at 8 are its children. "- path" below follows the
        // same rule.
        put_line(out, 4, "- topic_metadata", {});
        put_string(out, 8, "name", t.name);
        put_string(out, 8, "type", t.type);
        put_line(out, 8, "serialization_format", "cdr");
        // The profile is itself multi-line YAML; quoting escapes its line breaks, so a reader gets
        // one string and not a nested sequence.
        put_string(out, 8, "offered_qos_profiles", t.qos);
        put_number(out, 6, "message_count", t.messages);
    }
    put_string(out, 2, "compression_format", "");
    put_string(out, 2, "compression_mode", "");
    put_line(out, 2, "relative_file_paths", {});
    out += "    - ";
    put_quoted(out, facts.file);
    out += '\n';
    put_line(out, 2, "files", {});
    put_string(out, 4, "- path", facts.file);
    put_times(out, 6, facts.start, facts.end);
    put_number(out, 6, "message_count", total);
    return out;
}

// The result is a view into `path`, not a copy, and write_rosbag2_folder depends on that to find
// where the name ends. "bags/run1//" loses both trailing separators, then the walk back stops
// after "bags/" and gives "run1".
std::string_view rosbag2_folder_name(std::string_view path) {
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    while (!path.empty() && separator(path.back())) path.remove_suffix(1);
    size_t start = path.size();
    while (start > 0 && !separator(path[start - 1])) --start;
    std::string_view name = path.substr(start);
    // "C:" alone is a drive, no folder's name.
    if (name == "." || name == ".." || (name.size() == 2 && name[1] == ':')) return {};
    return name;
}

folder_outcome write_rosbag2_folder(const std::string& path, const scan_store& store,
                                    clipped_run scans, const export_request& request,
                                    const file_system& fsys) {
    folder_outcome result;
    const std::string_view name = rosbag2_folder_name(path);
    if (name.empty() || utf8_error_at(name) != std::string_view::npos) {
        result.step = folder_step::no_name;
        return result;
    }
    // Cuts the path right after the name: "bags/run1//" keeps 5 + 4 = 9 characters. With a
    // trailing separator left on, parent_path() would be "bags/run1" itself and the stage would
    // land inside the target.
    const fs::path target = path_of(std::string_view(path).substr(0, name.data() + name.size() - path.data()));
    std::error_code e;
    // The link itself is examined, not what it points to, so even a dangling link counts as
    // something already there.
    if (const fs::file_type type = fs::symlink_status(target, e).type();
        type != fs::file_type::not_found) {
        // none: it could not be told (a folder on the way that may not be read).
        result.step = type == fs::file_type::none ? folder_step::create : folder_step::exists;
        result.error = type == fs::file_type::none ? error_of(e) : EEXIST;
        return result;
    }
    const std::string file = std::string(name) + "_0.mcap";
    const char* const files[] = {file.c_str(), "metadata.yaml"};
    staged_folder stage(target, name, files);
    if (stage.path().empty()) {
        result.step = folder_step::create;
        result.error = stage.error();
        return result;
    }

    // Reports the file under its final folder, since the temporary one is gone by the time the
    // caller reads the path.
    const auto failed_file = [&](const output_outcome& outcome) {
        result.step = folder_step::file;
        result.file = outcome;
        result.path = utf8_of(target / path_of(file));
        return result;
    };
    const std::string mcap_path = utf8_of(stage.path() / path_of(file));
    output_outcome opened;
    file_handle* handle = open_output(mcap_path.c_str(), fsys, &opened);
    if (handle == nullptr) return failed_file(opened);
    {
        // The size is clamped before the cast, so it cannot be truncated where size_t is 32 bits.
        // The enclosing block ends the life of `out` before the metadata is written and the folder
        // renamed.
        const uint64_t expected = mcap_size(store, scans, request, fsys);
        output_file out(fsys, handle, static_cast<size_t>(std::min<uint64_t>(expected, SIZE_MAX)));
        if (!write_mcap(out, store, scans, request)) {
            result.step = folder_step::no_memory;
            return result;
        }
        if (!out.finish()) return failed_file(out.outcome());
    }

    // The topics in the MCAP's channel order; the transform is stamped as
    // the first scan and each cloud as its scan, so the times are the scans'.
    const auto count = static_cast<uint64_t>(scans.count());
    // One to three entries, packed: with a cloud but no transform, the cloud takes index 1. For
    // 100 scans with both, the message total is 100 + 1 + 100 = 201.
    rosbag2_topic topics[3] = {{request.topic, laser_scan_type, stream_qos_profile, count}};
    size_t topic_count = 1;
    if (request.tf) topics[topic_count++] = {tf_static_topic, tf_message_type, static_tf_qos_profile, 1};
    if (request.cloud)
        topics[topic_count++] = {request.cloud_topic, point_cloud2_type, stream_qos_profile, count};
    rosbag2_facts facts;
    facts.file = file;
    mcap_time_range(scans, request, &facts.start, &facts.end);
    facts.topics = topics;
    facts.topic_count = topic_count;
    const std::string metadata = rosbag2_metadata(facts);
    const std::string metadata_path = utf8_of(stage.path() / "metadata.yaml");
    const output_outcome written =
        write_whole_file(metadata_path.c_str(), metadata.data(), metadata.size(), fsys);
    if (!written.ok()) {
        result.path = utf8_of(target / "metadata.yaml");
        result.step = folder_step::file;
        result.file = written;
        return result;
    }

    // A folder made at the path meanwhile is not replaced.
    if (fs::symlink_status(target, e).type() != fs::file_type::not_found) {
        result.step = folder_step::exists;
        result.error = EEXIST;
        return result;
    }
    // If the rename fails, the stage still owns the folder and its destructor runs on return.
    if (const int error = stage.place(target); error != 0) {
        result.step = folder_step::place;
        result.error = error;
    }
    return result;
}

}  // namespace scanlist
