/*
 * Converts many inputs into one directory on several threads. name_batch_outputs first derives an
 * output for each input and refuses clashes, and run_batch then takes the finished list. Its
 * workers draw the next file from a shared atomic counter, so a slow file does not hold up the
 * others. They also share one progress line behind a mutex and one worst status, which becomes the
 * result of the batch.
 */
#include "tool/tool_batch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "tool/progress.h"

namespace scanlist::tool {

namespace {

bool is_separator(char c) {
#ifdef _WIN32
    // Elsewhere a backslash is an ordinary character of a name and must not split it.
    if (c == '\\') return true;
#endif
    return c == '/';
}

// The output's name compared as the file system will: ASCII case ignored
// on Windows.
std::string comparable(std::string name) {
#ifdef _WIN32
    // With this, OUT/Run.csv and OUT/run.csv count as one output on Windows. Letters outside ASCII
    // are compared as they stand.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return name;
}

// The batch's progress line, from any worker: an input's bytes count once
// its file is converted.
class batch_progress {
public:
    batch_progress(const file_system& fs, bool show, const std::vector<batch_item>& items)
        : label_(std::to_string(items.size()) + " files") {
        if (!show) return;
        uint64_t total = 0;
        for (const batch_item& item : items) total += size_of(fs, item.input);
        // When memory is short meter_ stays null, and the batch goes on without a line instead of
        // failing.
        meter_ = new (std::nothrow) progress_meter(fs, label_.c_str(), total);
    }
    batch_progress(const batch_progress&) = delete;
    batch_progress& operator=(const batch_progress&) = delete;
    ~batch_progress() { delete meter_; }

    void done(const file_system& fs, const std::string& input) {
        if (meter_ == nullptr) return;
        // The size is asked for before the lock is taken, so one worker's file system call does
        // not hold up the others.
        const uint64_t bytes = size_of(fs, input);
        const std::lock_guard<std::mutex> hold(lock_);
        meter_->add(bytes);
    }
    // Erased before any message that follows the batch.
    void finish() {
        if (meter_ == nullptr) return;
        const std::lock_guard<std::mutex> hold(lock_);
        meter_->finish();
    }

private:
    static uint64_t size_of(const file_system& fs, const std::string& input) {
        file_id id;
        // A file that cannot be identified counts as 0 bytes, both in the total and when it is
        // done.
        return identify_file(fs, input.c_str(), &id) ? id.size : 0;
    }

    std::string label_;
    progress_meter* meter_ = nullptr;
    std::mutex lock_;
};

}  // namespace

bool names_directory(const std::string& output) {
    // "OUT/" names a directory and "OUT" does not, whether or not one exists; the file system is
    // not asked.
    return !output.empty() && is_separator(output.back());
}

bool name_batch_outputs(const std::vector<std::string>& inputs, const std::string& directory,
                        std::string_view extension, std::vector<batch_item>& items,
                        std::string& problem) {
    // On failure `problem` is set and `items` holds just the inputs named so far, so use it only
    // after true.
    items.clear();
    std::set<std::string> taken;
    const bool slash = !directory.empty() && is_separator(directory.back());
    for (const std::string& input : inputs) {
        if (input == "-") {
            problem = "- (standard input) has no name to write into " + directory +
                      ": give it alone with -o FILE";
            return false;
        }
        size_t start = input.size();
        while (start > 0 && !is_separator(input[start - 1])) --start;
        std::string name = input.substr(start);
        const size_t dot = name.rfind('.');
        // Only the last extension goes: day.1.scan becomes day.1. A dot in first place is kept, so
        // .scan remains .scan.
        if (dot != std::string::npos && dot > 0) name.resize(dot);
        // An input ending in a separator leaves an empty name. ".." has already lost its second
        // dot above and is caught here as ".".
        if (name.empty() || name == "." || name == "..") {
            problem = input + " has no file name to write into " + directory;
            return false;
        }
        std::string output = directory + (slash ? "" : "/") + name + std::string(extension);
        // a/x.scan and b/x.scan both become OUT/x.csv, and the second is refused. The same input
        // given twice ends here as well. The set finds the clash; the loop below then looks up the
        // earlier input for the message.
        if (!taken.insert(comparable(output)).second) {
            for (const batch_item& item : items)
                if (comparable(item.output.path) == comparable(output)) {
                    problem = item.input + " and " + input + " would both be written to " + output;
                    break;
                }
            return false;
        }
        items.push_back({input, {output}});
    }
    return true;
}

int run_batch(tool_io& io, const std::vector<batch_item>& items, const std::string& directory,
              unsigned jobs, bool progress, const convert_file& convert) {
    std::vector<std::string> inputs;
    for (const batch_item& item : items) inputs.push_back(item.input);
    // Each output is held against all inputs, not just its own, because one file's output could
    // overwrite an input that another worker has yet to read.
    for (const batch_item& item : items)
        if (refuse_output_before_load(io, inputs, item.output)) return exit_failure;
    // Said once, rather than once for each file (where the system tells).
    file_id id;
    // Where the platform cannot identify files this test is skipped, and a missing directory shows
    // up when the outputs are opened.
    if (io.base().files.identify != nullptr &&
        !(identify_file(io.base(), directory.c_str(), &id) && id.kind == file_kind::directory)) {
        // A file named with a slash after it is found, as no directory, without it.
        std::string bare = directory;
        while (bare.size() > 1 && is_separator(bare.back())) bare.pop_back();
        const bool exists = identify_file(io.base(), bare.c_str(), &id);
        io.say(exists ? "%s: not a directory" : "%s: no such directory", directory.c_str());
        return exit_failure;
    }

    batch_progress line(io.base(), progress, items);
    // Each fetch hands out an index once, so no two workers convert the same file.
    std::atomic<size_t> next{0};
    std::atomic<int> worst{exit_success};
    auto work = [&] {
        // Each worker has its own tool_io, so per-output state such as a watched meter is not
        // shared between threads.
        tool_io own(io.base());
        for (size_t k = next++; k < items.size(); k = next++) {
            const batch_item& item = items[k];
            // This stays the status when the conversion throws. The exception has to be caught
            // here, since one leaving a thread's function would end the program.
            int status = exit_failure;
            try {
                // Memory shortage as every subcommand says it, naming the file.
                status = run_guarded(own, item.input.c_str(),
                                     [&] { return convert(own, item.input, item.output); });
            } catch (const std::exception& e) {
                own.say("%s: %s", item.input.c_str(), e.what());
            }
            // A failed file is counted too, so the line still moves to its end.
            line.done(io.base(), item.input);
            // A failure is worse than a warning (3, --strict), which is worse than success.
            const auto rank = [](int s) { return s == exit_success ? 0 : s == exit_warnings ? 1 : 2; };
            // When another worker has changed `worst` in between, the exchange fails and puts the
            // new value in `seen`, so the ranks are compared again. The final status therefore
            // does not depend on which file finishes first.
            int seen = worst.load();
            while (rank(status) > rank(seen) && !worst.compare_exchange_weak(seen, status)) {
            }
        }
    };
    std::vector<std::thread> helpers;
    // The calling thread is one of those wanted: 4 jobs and 10 files start 3 helpers, 4 jobs and 2
    // files start 1.
    const size_t wanted = std::min<size_t>(jobs > 0 ? jobs : 1, items.size());
    for (size_t t = 1; t < wanted; ++t) {
        // A refusal costs only speed, because the threads already running, this one at least, take
        // the remaining files.
        if (!io.base().threads.may_start_thread(io.base().threads.context)) break;
        try {
            helpers.emplace_back(work);
        } catch (...) {
            break;  // fewer helpers: the others take their files
        }
    }
    work();
    // The workers use this function's locals by reference, so all of them must have ended before
    // it returns.
    for (std::thread& helper : helpers) helper.join();
    line.finish();
    return worst.load();
}

}  // namespace scanlist::tool
