// The installed library (include/scanlist/scanlist.h) over the core: the
// core's own loader, listings and export formats, run on a file system that
// says nothing (the core's messages are the programs' words), keeps the
// system's error number of the first call that failed, and reads memory or
// writes to a caller's sink where asked.
#include "scanlist/scanlist.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "export/conversion.h"
#include "export/csv_columns.h"
#include "export/export_check.h"
#include "export/export_format.h"
#include "export/scan_export.h"
#if SCANLIST_HAVE_MCAP
#include "export/mcap_export.h"
#include "export/rosbag2_folder.h"
#endif
#include "listing/listing.h"
#include "output/output_file.h"
#include "platform/file_system.h"
#include "platform/huge_pages.h"
#include "report/export_words.h"
#include "report/check_report.h"
#include "report/scan_report.h"
#include "scan/beam_table.h"
#include "scan/damage.h"
#include "scan/no_return.h"
#include "scan/plausible_header.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist::api {

namespace {

// ranges() hands out the loaded little-endian values as they lie.
static_assert(std::endian::native == std::endian::little,
              "ranges() views the file's little-endian values in place");

// What a file system call of the library's own works with: the system's
// own calls for everything not rigged here, an input in memory, a sink.
struct call_context {
    const file_system* system = &system_file_system();
    bool in_memory = false;               // open_read's file is `memory`
    std::span<const std::byte> memory{};
    const sink* output = nullptr;         // open_write's target, when set
    const std::function<bool()>* keep_going = nullptr;  // asked before each write, when set
    int first_errno = 0;
    // The file open_read opened, as the system tells files apart.
    file_id input{};
    bool input_known = false;

    void note_failure() {
        if (first_errno == 0) first_errno = errno;
    }
};

call_context& context_of(void* c) { return *static_cast<call_context*>(c); }

// The memory input and the sink output are handles of their own; the
// system's handles are passed on untouched.
struct memory_file {
    std::span<const std::byte> bytes;
    uint64_t at = 0;
};
struct sink_file {
    const sink* out;
};

template <class Result>
bool failed(Result r) {
    if constexpr (std::is_pointer_v<Result>) return r == nullptr;
    else if constexpr (std::is_same_v<Result, bool>) return !r;
    else return r < 0;
}

// Calls the system's function `member` with its own context, and keeps
// errno when the call failed. (The platform's functions answer with a bool
// or nullptr alone; where they set no errno, as Win32's calls do not, the
// outcome has no system error.)
template <auto service, auto member, class... Args>
auto forward(void* c, Args... args) {
    call_context& x = context_of(c);
    errno = 0;
    const auto& calls = x.system->*service;
    auto result = (calls.*member)(calls.context, args...);
    if (failed(result)) {
        // The platform's own number where it names one, else errno.
        if (x.first_errno == 0) x.first_errno = last_error_of(*x.system);
        x.note_failure();
    }
    return result;
}

file_handle* open_read(void* c, const char* path) {
    call_context& x = context_of(c);
    if (!x.in_memory) {
        file_handle* file = forward<&file_system::files, &file_access::open_read>(c, path);
        if (file != nullptr) x.input_known = identify_file(*x.system, path, &x.input);
        return file;
    }
    return reinterpret_cast<file_handle*>(new (std::nothrow) memory_file{x.memory});
}
bool file_size(void* c, file_handle* file, uint64_t* size) {
    if (!context_of(c).in_memory) return forward<&file_system::files, &file_access::file_size>(c, file, size);
    *size = reinterpret_cast<memory_file*>(file)->bytes.size();
    return true;
}
bool seek(void* c, file_handle* file, uint64_t offset) {
    if (!context_of(c).in_memory) return forward<&file_system::files, &file_access::seek>(c, file, offset);
    reinterpret_cast<memory_file*>(file)->at = offset;
    return true;
}
int64_t read(void* c, file_handle* file, void* buffer, size_t size) {
    if (!context_of(c).in_memory) return forward<&file_system::files, &file_access::read>(c, file, buffer, size);
    memory_file& m = *reinterpret_cast<memory_file*>(file);
    const uint64_t left = m.at < m.bytes.size() ? m.bytes.size() - m.at : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, size));
    if (n > 0) std::memcpy(buffer, m.bytes.data() + m.at, n);
    m.at += n;
    return static_cast<int64_t>(n);
}
bool close(void* c, file_handle* file) {
    if (!context_of(c).in_memory) return forward<&file_system::files, &file_access::close>(c, file);
    delete reinterpret_cast<memory_file*>(file);
    return true;
}

file_handle* open_write(void* c, const char* path) {
    call_context& x = context_of(c);
    if (x.output == nullptr) return forward<&file_system::outputs, &staged_outputs::open_write>(c, path);
    return reinterpret_cast<file_handle*>(new (std::nothrow) sink_file{x.output});
}
bool write(void* c, file_handle* file, const void* data, size_t size) {
    call_context& x = context_of(c);
    if (x.keep_going != nullptr && !(*x.keep_going)()) {
        errno = ECANCELED;
        x.note_failure();
        return false;
    }
    if (x.output == nullptr) return forward<&file_system::outputs, &staged_outputs::write>(c, file, data, size);
    return (*reinterpret_cast<sink_file*>(file)->out)(static_cast<const char*>(data), size);
}
bool close_write(void* c, file_handle* file, bool keep) {
    if (context_of(c).output == nullptr) return forward<&file_system::outputs, &staged_outputs::close_write>(c, file, keep);
    delete reinterpret_cast<sink_file*>(file);
    return true;
}
void reserve_space(void* c, file_handle* file, uint64_t size) {
    call_context& x = context_of(c);
    if (x.output == nullptr && x.system->outputs.reserve_space != nullptr)
        x.system->outputs.reserve_space(x.system->outputs.context, file, size);
}

void* allocate_zeroed(void* c, size_t size) {
    void* block = forward<&file_system::memory, &block_memory::allocate_zeroed>(c, size);
    // A store is filled once, front to back, right after it is allocated.
    advise_huge_pages(block, size);
    return block;
}
void release(void* c, void* block) {
    const block_memory& s = context_of(c).system->memory;
    s.release(s.context, block);
}
bool may_start_thread(void* c) { return forward<&file_system::threads, &thread_leave::may_start_thread>(c); }
// Why the system's last call failed, for the loader's facts; memory and
// sinks name no cause.
int last_error(void* c) {
    const call_context& x = context_of(c);
    if (x.in_memory || x.output != nullptr) return 0;
    return last_error_of(*x.system);
}
void say_nothing(void*, const char*, size_t) {}
void wait_for_nothing(void*) {}
file_handle* no_standard_output(void*) { return nullptr; }
const char* refused_for_input(void* c) {
    const call_context& x = context_of(c);
    if (x.output != nullptr || x.system->outputs.refused_for_input == nullptr) return nullptr;
    return x.system->outputs.refused_for_input(x.system->outputs.context);
}
file_handle* never_staged(void*, const char*) { return nullptr; }

// The library's file system over `context`. What it does not set stays
// nullptr: the optional entries.
file_system quiet_file_system(call_context& context) {
    file_system fs{
        .files =
            {
                .context = &context,
                .open_read = open_read,
                .file_size = file_size,
                .seek = seek,
                .read = read,
                .close = close,
                .last_error = last_error,
            },
        .outputs =
            {
                .context = &context,
                .open_write = open_write,
                .write = write,
                .close_write = close_write,
                .open_standard_output = no_standard_output,
                .open_staged = never_staged,
                .reserve_space = reserve_space,
                .refused_for_input = refused_for_input,
            },
        .memory =
            {
                .context = &context,
                .allocate_zeroed = allocate_zeroed,
                .release = release,
            },
        .threads = {.context = &context, .may_start_thread = may_start_thread},
        .console = {.message = say_nothing, .wait_key = wait_for_nothing},
    };
    return fs;
}

error load_error(scan_file_problem problem) {
    switch (problem) {
    case scan_file_problem::none: return error::none;
    case scan_file_problem::cannot_open: return error::cannot_open;
    case scan_file_problem::cannot_size: return error::cannot_size;
    case scan_file_problem::too_short: return error::too_short;
    case scan_file_problem::cannot_read: return error::cannot_read;
    case scan_file_problem::no_beam_count: return error::no_beam_count;
    case scan_file_problem::too_many_records: return error::too_many_records;
    case scan_file_problem::no_memory: return error::no_memory;
    case scan_file_problem::shrank: return error::shrank;
    }
    return error::cannot_read;
}

outcome failure(error code, const call_context& context, const std::string& path) {
    outcome result;
    result.code = code;
    result.system_error = context.first_errno;
    result.path = path;
    return result;
}


// A loaded recording: the store, its beams' sines and cosines, and the
// table that releases the store's slots to the allocator that gave them.
struct held_scans {
    scan_store store{};
    beam_table beams{};
    scan_file_facts facts{};
    bool viewed = false;  // the slots are the caller's bytes, not the store's own
    // The file it was loaded from (open), never to be written over.
    file_id input{};
    bool input_known = false;
    call_context release_context{};
    file_system release_fs = quiet_file_system(release_context);

    held_scans() { reset_scan_store(store); }
    ~held_scans() {
        if (viewed) reset_scan_store(store);
        release_scan_store(store, release_fs);
    }
    held_scans(const held_scans&) = delete;
    held_scans& operator=(const held_scans&) = delete;
};

// Loads `path` (a name only, for memory) through `context` into `into`.
outcome load_into(held_scans& into, call_context& context, const std::string& path) {
    const file_system fs = quiet_file_system(context);
    scan_file_facts& facts = into.facts;
    // Record 0 is kept: save() writes it back.
    const bool ok = load_scan_file(into.store, path.empty() ? "memory" : path.c_str(), fs, &facts, true) == 1;
    outcome result = ok ? outcome{} : failure(load_error(facts.problem), context, path);
    result.path = path;
    result.file_size = facts.file_size;
    result.missing_bytes = facts.missing_bytes;
    if (ok) build_beam_table(into.beams, into.store);
    into.input = context.input;
    into.input_known = ok && context.input_known;
    return result;
}


// What the loader finds of `bytes` before it reads a record (its checks
// in their order), and on success a store whose slots are the records
// after record 0 in place: only whole records, so a trailing fragment is
// no scan.
bool view_into(held_scans& into, std::span<const std::byte> bytes) {
    scan_file_facts& facts = into.facts;
    facts = scan_file_facts{};
    facts.file_size = bytes.size();
    facts.problem = scan_file_problem::too_short;
    if (bytes.size() < scan_header_size) return false;
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    if (!examine_header(raw, facts)) return false;
    scan_store& store = into.store;
    const auto scans = static_cast<int32_t>(facts.layout.loaded_bytes / facts.layout.record_size);
    // The slots are never written: const only in the store's own type.
    fill_store(store, facts,
               scans == 0 ? nullptr
                          : const_cast<unsigned char*>(raw) + scan_header_size +
                                static_cast<size_t>(facts.layout.record_size));
    store.scan_count = scans;
    store.first_record_size = static_cast<size_t>(
        std::min<uint64_t>(facts.layout.record_size, bytes.size() - scan_header_size));
    std::memcpy(store.first_record, raw + scan_header_size, store.first_record_size);
    into.viewed = true;
    build_beam_table(into.beams, store);
    return true;
}

}  // namespace

struct recording::state {
    held_scans held;
};

// A refused request's problem, or a failed load's facts.
struct core_finding {
    export_problem problem;
    std::string given;  // the value as the caller wrote it, where it is words of its own
    std::optional<scan_file_facts> load;
};

// The library's loads, with what the loader found in `facts`.
struct recording_access {
    static outcome open(recording& r, const std::string& path, scan_file_facts& facts);
    static outcome load(recording& r, std::span<const std::byte> bytes, scan_file_facts& facts);
    static outcome view(recording& r, std::span<const std::byte> bytes, scan_file_facts& facts);
    static const scan_store* store(const recording& r) { return r.state_ ? &r.state_->held.store : nullptr; }
};

recording::recording() = default;
recording::~recording() = default;
recording::recording(recording&&) noexcept = default;
recording& recording::operator=(recording&&) noexcept = default;

namespace {

// Loads through `context` into a fresh state, which replaces `held` on
// success; the loader's facts go to `facts` either way.
template <class State>
outcome load_state(std::unique_ptr<State>& held, call_context& context, const std::string& path,
                   scan_file_facts& facts) {
    held.reset();
    facts = scan_file_facts{};
    facts.problem = scan_file_problem::no_memory;
    auto loaded = std::unique_ptr<State>(new (std::nothrow) State);
    if (loaded == nullptr) return failure(error::no_memory, context, path);
    outcome result = load_into(loaded->held, context, path);
    facts = loaded->held.facts;
    if (result) held = std::move(loaded);
    return result;
}

}  // namespace

outcome recording_access::open(recording& r, const std::string& path, scan_file_facts& facts) {
    call_context context;
    if (path.find('\0') != std::string::npos) {
        // The system would take the name as ending at the NUL: another file.
        r.state_.reset();
        facts = scan_file_facts{};
        facts.problem = scan_file_problem::cannot_open;
        facts.error = context.first_errno = EINVAL;
        return failure(error::cannot_open, context, path);
    }
    return load_state(r.state_, context, path, facts);
}

outcome recording_access::load(recording& r, std::span<const std::byte> bytes, scan_file_facts& facts) {
    call_context context;
    context.in_memory = true;
    context.memory = bytes;
    return load_state(r.state_, context, {}, facts);
}

outcome recording_access::view(recording& r, std::span<const std::byte> bytes, scan_file_facts& facts) {
    call_context context;
    r.state_.reset();
    facts = scan_file_facts{};
    facts.problem = scan_file_problem::no_memory;
    auto viewed = std::unique_ptr<recording::state>(new (std::nothrow) recording::state);
    if (viewed == nullptr) return failure(error::no_memory, context, {});
    const bool ok = view_into(viewed->held, bytes);
    facts = viewed->held.facts;
    outcome result = ok ? outcome{} : failure(load_error(facts.problem), context, {});
    result.file_size = bytes.size();
    if (ok) r.state_ = std::move(viewed);
    return result;
}

namespace {

// A load's outcome with what the loader found: a file of a format the
// library writes (its export) is no scan file, loaded or not, as
// scantool refuses it; a failure carries the loader's facts for its words.
outcome judged(outcome r, const scan_file_facts& facts) {
    if (tool::header_was_read(facts))
        if (const char* format = tool::foreign_format(facts.header)) {
            outcome refused;
            refused.code = error::not_a_scan_file;
            refused.path = r.path;
            refused.file_size = facts.file_size;
            refused.format = format;
            return refused;
        }
    if (r) return r;
    if (facts.error != 0) r.system_error = facts.error;
    try {
        r.finding = std::make_shared<const core_finding>(core_finding{{}, {}, facts});
    } catch (const std::bad_alloc&) {
        r.finding.reset();  // worded from the outcome's own facts
    }
    return r;
}

}  // namespace

outcome check_header(float angular_range, float angular_resolution, float unit) {
    outcome result;
    if (judge_header({angular_range, angular_resolution, unit})) return result;
    result.code = error::implausible_header;
    result.angular_range = angular_range;
    result.angular_resolution = angular_resolution;
    result.unit = unit;
    return result;
}

namespace {

// A load's outcome as judged(), and under a strict load a header no
// scanner has refused too: the recording is then emptied.
template <class State>
outcome judged(std::unique_ptr<State>& held, outcome result, const scan_file_facts& facts,
               open_options options) {
    result = judged(result, facts);
    if (!result) {
        held.reset();
        return result;
    }
    if (!options.strict || held == nullptr) return result;
    const scan_store& s = held->held.store;
    outcome refused = check_header(s.angular_range, s.angular_resolution, s.unit);
    if (refused) return result;
    refused.path = result.path;
    refused.file_size = result.file_size;
    held.reset();
    return refused;
}

}  // namespace

outcome recording::open(const std::string& path, open_options options) {
    scan_file_facts facts;
    return judged(state_, recording_access::open(*this, path, facts), facts, options);
}

outcome recording::load(std::span<const std::byte> bytes, open_options options) {
    scan_file_facts facts;
    return judged(state_, recording_access::load(*this, bytes, facts), facts, options);
}

outcome recording::view(std::span<const std::byte> bytes, open_options options) {
    scan_file_facts facts;
    return judged(state_, recording_access::view(*this, bytes, facts), facts, options);
}

outcome recording::examine(std::span<const std::byte> header, std::uint64_t file_size, file_layout& layout) {
    scan_file_facts facts;
    facts.file_size = file_size;
    outcome r;
    r.file_size = file_size;
    if (header.size() < scan_header_size) {
        facts.problem = scan_file_problem::too_short;
        r.code = error::too_short;
        return judged(r, facts);
    }
    if (!examine_header(reinterpret_cast<const unsigned char*>(header.data()), facts)) r.code = load_error(facts.problem);
    r = judged(r, facts);
    if (!r) return r;
    const scan_layout& l = facts.layout;
    layout.angular_range = facts.header.angular_range;
    layout.angular_resolution = facts.header.angular_resolution;
    layout.unit = facts.header.unit;
    layout.beam_count = facts.geometry.point_count;
    layout.scan_count = static_cast<std::int32_t>(l.loaded_bytes / l.record_size);
    layout.record_size = static_cast<std::size_t>(l.record_size);
    layout.trailing_bytes = l.trailing_bytes;
    return r;
}

bool recording::loaded() const { return state_ != nullptr; }
float recording::angular_range() const { return state_ ? state_->held.store.angular_range : 0; }
float recording::angular_resolution() const { return state_ ? state_->held.store.angular_resolution : 0; }
float recording::unit() const { return state_ ? state_->held.store.unit : 0; }
int recording::beam_count() const { return state_ ? state_->held.store.point_count : 0; }
int32_t recording::scan_count() const { return state_ ? state_->held.store.scan_count : 0; }

std::optional<std::span<const int16_t>> recording::ranges(int32_t s) const {
    if (!state_ || s < 0 || s >= state_->held.store.scan_count) return std::nullopt;
    const auto* values = reinterpret_cast<const int16_t*>(state_->held.store.scan_values(s));
    return std::span<const int16_t>(values, static_cast<size_t>(state_->held.store.point_count));
}

std::optional<double> recording::beam_angle(int i) const { return beam_angle(i, frame::listing); }

std::optional<point> recording::beam_point(int32_t s, int i) const {
    if (!state_ || s < 0 || s >= state_->held.store.scan_count || i < 0 || i >= state_->held.store.point_count)
        return std::nullopt;
    const held_scans& h = state_->held;
    const scanlist::beam_point p = point_of(h.beams, i, h.store.range_value(s, i), h.store.unit);
    return point{p.x, p.y};
}

std::span<const std::byte> recording::record_bytes(scan_range scans) const {
    if (!state_) return {};
    const scan_store& store = state_->held.store;
    const clipped_run run = clip_scan_run(scan_run{scans.first, scans.last}, store);
    if (run.count() <= 0) return {};
    const auto* first = reinterpret_cast<const std::byte*>(store.scan_values(static_cast<int32_t>(run.from))) -
                        record_prefix_size;
    return {first, static_cast<size_t>(run.count()) * store.record_size};
}

std::size_t recording::record_size() const { return state_ ? state_->held.store.record_size : 0; }
uint64_t recording::trailing_bytes() const { return state_ ? state_->held.facts.layout.trailing_bytes : 0; }
bool recording::padded_scan() const {
    // A viewed input leaves its trailing fragment out.
    return state_ && !state_->held.viewed && state_->held.facts.layout.padded;
}

std::optional<uint32_t> recording::prefix(int32_t s) const {
    if (!state_ || s < 0 || s >= state_->held.store.scan_count) return std::nullopt;
    return state_->held.store.prefix(s);
}

std::span<const std::byte> recording::first_record() const {
    if (!state_) return {};
    const scan_store& store = state_->held.store;
    return std::as_bytes(std::span<const unsigned char>(store.first_record, store.first_record_size));
}

namespace {

beam_frame frame_of(frame in) { return in == frame::ros ? beam_frame::ros : beam_frame::listing; }

// The scans of `scans` that the store holds.
clipped_run clip(scan_range scans, const scan_store& store) {
    return clip_scan_run(scan_run{scans.first, scans.last}, store);
}

}  // namespace

std::optional<double> recording::beam_angle(int i, frame in) const {
    if (!state_ || i < 0 || i >= state_->held.store.point_count) return std::nullopt;
    return scanlist::beam_angle(state_->held.store, i, frame_of(in));
}

std::optional<double> recording::beam_angle_degrees(int i, frame in) const {
    if (!state_ || i < 0 || i >= state_->held.store.point_count) return std::nullopt;
    return scanlist::beam_angle_degrees(state_->held.store, i, frame_of(in));
}

int32_t recording::scans_in(scan_range scans) const {
    return state_ ? static_cast<int32_t>(clip(scans, state_->held.store).count()) : 0;
}

size_t recording::point_values(scan_range scans) const {
    return static_cast<size_t>(scans_in(scans)) * 2 * static_cast<size_t>(beam_count());
}

namespace {

// The choice a range makes: its defaults are not given, as scantool's
// --from and --to.
scan_choice choice_of(scan_range scans) {
    scan_choice c;
    c.has_from = scans.first != 0;
    c.from = scans.first;
    c.has_to = scans.last != INT32_MAX;
    c.to = scans.last;
    return c;
}

// The core's problems that are one error each; every other one is a
// bad_option, a value outside its own rule.
struct refusal_code {
    export_problem_code problem;
    error code;
};
constexpr refusal_code refusal_codes[] = {
    {export_problem_code::excludes, error::options_exclude},
    {export_problem_code::scan_number_negative, error::bad_scan_number},
    {export_problem_code::run_reversed, error::run_reversed},
    {export_problem_code::not_taken, error::option_not_taken},
    {export_problem_code::needs_points, error::option_needs_points},
    {export_problem_code::level_without_method, error::level_without_compression},
    {export_problem_code::empty_run, error::empty_run},
    {export_problem_code::unstampable_scan, error::format_refuses},
    {export_problem_code::method_not_taken, error::compression_not_taken},
    {export_problem_code::cloud_topic_without_cloud, error::option_needs_other},
};

}  // namespace



namespace {

// The outcome of a request the core's check refused: its code and facts,
// and the problem itself for its words (without it, where no memory is
// left for it, to_string says less).
outcome refusal(const export_problem& p, const std::string& path) {
    outcome r;
    try {
        r.finding = std::make_shared<const core_finding>(core_finding{p, {}, std::nullopt});
    } catch (const std::bad_alloc&) {
        r.finding.reset();
    }
    r.path = path;
    r.code = error::bad_option;
    for (const refusal_code& c : refusal_codes)
        if (c.problem == p.code) r.code = c.code;
    r.option = std::string(tool::flag_of(p.setting));
    r.other_option = std::string(tool::flag_of(p.other));
    const bool named = p.setting == export_setting::topic || p.setting == export_setting::frame_id ||
                       p.setting == export_setting::parent_frame ||
                       p.setting == export_setting::compression;
    r.value = named ? p.name : std::to_string(p.value);
    r.lowest = p.lowest;
    r.highest = p.highest;
    if (p.format != nullptr) r.format = std::string(p.format->name);
    r.first = p.scans.has_from ? p.scans.from : -1;
    r.last = p.scans.has_to ? p.scans.to : -1;
    r.scan_count = p.scan_count;
    r.scan = p.scan;
    r.seconds = p.seconds;
    if (p.code == export_problem_code::rate_not_positive || p.code == export_problem_code::rate_unstampable ||
        p.code == export_problem_code::pose_not_finite) {
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, p.real);
        r.value.assign(text, end.ptr);
    }
    if (p.code == export_problem_code::level_out_of_range ||
        p.code == export_problem_code::method_not_taken)
        r.other_option = std::string(mcap::compression_name(p.method));
    if (p.code == export_problem_code::cloud_topic_without_cloud)
        r.other_option = std::string(tool::flag_of(export_setting::cloud));
    return r;
}

// The job of a run and a rule of no return alone (points, no_return_mask).
export_problem rule_problem(scan_range scans, no_return rule) {
    export_job job;
    job.scans = choice_of(scans);
    job.settings.max_range = rule.max_range;
    return check_export(job);
}

// A span's size against the values the run needs.
outcome too_small(size_t given, size_t needed) {
    outcome r;
    r.code = error::buffer_too_small;
    r.value = std::to_string(given);
    r.lowest = static_cast<int64_t>(needed);
    return r;
}

}  // namespace

outcome recording::points(std::span<double> out, scan_range scans, frame in, no_return rule) const {
    if (!state_) return failure(error::not_loaded, call_context{}, {});
    if (const export_problem p = rule_problem(scans, rule)) return refusal(p, {});
    if (out.size() < point_values(scans)) return too_small(out.size(), point_values(scans));
    const held_scans& h = state_->held;
    const clipped_run run = clip(scans, h.store);
    beam_table ros_table;
    const beam_table* table = &h.beams;
    if (in == frame::ros) {
        build_beam_table(ros_table, h.store, beam_frame::ros);
        table = &ros_table;
    }
    const no_return_rule is_no_return(static_cast<int32_t>(rule.max_range.value_or(0)));
    const no_return_point as = rule.kept_as == kept_point::zero ? no_return_point::zero : no_return_point::nan;
    const int count = h.store.point_count;
    double* xy = out.data();
    for (int64_t s = run.from; s <= run.to; ++s) {
        const auto k = static_cast<int32_t>(s);
        points_of_scan(*table, h.store.scan_values(k), count, h.store.unit, xy);
        // As the NPY export writes them.
        for (int i = 0; i < count; ++i) {
            const scanlist::beam_point p = exported_point(
                {xy[2 * i], xy[2 * i + 1]}, h.store.range_value(k, i), is_no_return, as);
            xy[2 * i] = p.x;
            xy[2 * i + 1] = p.y;
        }
        xy += 2 * static_cast<size_t>(count);
    }
    return {};
}

outcome recording::prefixes(std::span<uint32_t> out, scan_range scans) const {
    if (!state_) return failure(error::not_loaded, call_context{}, {});
    const auto needed = static_cast<size_t>(scans_in(scans));
    if (out.size() < needed) return too_small(out.size(), needed);
    const scan_store& store = state_->held.store;
    const clipped_run run = clip(scans, store);
    for (int64_t s = run.from; s <= run.to; ++s)
        out[static_cast<size_t>(s - run.from)] = store.prefix(static_cast<int32_t>(s));
    return {};
}

outcome recording::no_return_mask(std::span<bool> out, scan_range scans, no_return rule) const {
    if (!state_) return failure(error::not_loaded, call_context{}, {});
    if (const export_problem p = rule_problem(scans, rule)) return refusal(p, {});
    const size_t needed = point_values(scans) / 2;
    if (out.size() < needed) return too_small(out.size(), needed);
    const scan_store& store = state_->held.store;
    const clipped_run run = clip(scans, store);
    const no_return_rule is_no_return(static_cast<int32_t>(rule.max_range.value_or(0)));
    bool* mask = out.data();
    for (int64_t s = run.from; s <= run.to; ++s)
        for (int i = 0; i < store.point_count; ++i)
            *mask++ = is_no_return(store.range_value(static_cast<int32_t>(s), i));
    return {};
}

namespace {

// Why an output at `path` is refused before it is opened, or none: a NUL
// in it (the system would take the name as ending there, another file),
// or it names the file `held` was loaded from, by any name (a link,
// another spelling), which replacing would lose.
error refused_output(const held_scans& held, const std::string& path, call_context& context) {
    if (path.find('\0') != std::string::npos) {
        context.first_errno = EINVAL;
        return error::cannot_open_output;
    }
    file_id output;
    if (held.input_known && identify_file(system_file_system(), path.c_str(), &output) &&
        same_regular_file(output, held.input))
        return error::output_is_input;
    return error::none;
}

// Opens the output (the path, or the sink in `context`), has `fill` write
// it and puts it in place.
template <class Fill>
outcome write_output(call_context& context, const std::string& path, size_t expected, const Fill& fill) {
    const file_system fs = quiet_file_system(context);
    file_handle* file = fs.outputs.open_write(fs.outputs.context, path.c_str());
    // Written in place (/dev/stdout, /dev/fd/N), an input is refused by
    // the system's table as it is for the programs.
    if (file == nullptr)
        return failure(failed_open(fs).step == output_step::onto_input ? error::output_is_input
                                                                        : error::cannot_open_output,
                       context, path);
    output_file out(fs, file, expected);
    if (!fill(out)) return failure(error::no_memory, context, path);
    if (!out.finish()) return failure(error::cannot_write_output, context, path);
    outcome done;
    done.path = path;
    return done;
}

// The run written by the core's conversion writer (export/conversion.h),
// as the programs write it.
outcome write_run(call_context& context, const std::string& path, const scan_store& store,
                  clipped_run run, const conversion_writer& writer) {
    uint64_t buffer = 0, expected = 0;
    if (!writer.prepare(store, run, false, &buffer, &expected)) return failure(error::no_memory, context, path);
    return write_output(context, path, static_cast<size_t>(std::min<uint64_t>(buffer, SIZE_MAX)),
                        [&](output_file& out) { return writer.write(out, store, run, nullptr); });
}

outcome list(const scan_store& store, listing_form form, call_context& context, const std::string& path,
             scan_range scans) {
    // scantool list's run rules: none of a run after its end, or of no scan.
    export_job job;
    job.scans = choice_of(scans);
    if (const export_problem p = check_export(job, store.scan_count)) return refusal(p, path);
    return write_run(context, path, store, clip(scans, store),
                     listing_writer(form == listing_form::points, false));
}

// The job of `options`: an option that holds a value is given.
// A compression name the MCAP writer does not know is refused here, as
// scantool's command line refuses it.
export_problem job_of(std::string_view name, scan_range scans, const export_options& options,
                      export_job& job) {
    job.format = find_export_format(name);
    job.scans = choice_of(scans);
    export_settings& s = job.settings;
    // The options export_options holds as the core does (api field in
    // scanlist/export_options.def); the rest below.
#define SCANLIST_API_FIELD(id, keyword) s.id = options.id;
#include "scanlist/export_options.def"
#undef SCANLIST_API_FIELD
    s.max_range = options.beams_without_return.max_range;
    if (const std::optional<kept_point> as = options.beams_without_return.kept_as)
        s.no_return = *as == kept_point::zero ? no_return_point::zero : no_return_point::nan;
    if (options.points_frame) s.frame = frame_of(*options.points_frame);
    if (options.compression) {
        const mcap::named_compression* method = mcap::find_any_compression(*options.compression);
        if (method == nullptr) {
            export_problem p;
            p.code = export_problem_code::out_of_range;  // worded as an unknown name below
            p.setting = export_setting::compression;
            p.name = *options.compression;
            return p;
        }
        s.compression = method->method;
    }
    if (options.laser_pose) std::copy(options.laser_pose->begin(), options.laser_pose->end(), s.laser_pose.emplace().values);
    s.no_tf = !options.tf;
    if (!options.stamps.empty()) s.stamps = options.stamps;
    return {};
}

// The job of an export of `store`, checked as scantool export checks it.
outcome checked_job(const scan_store& store, std::string_view name, call_context& context,
                    const std::string& path, scan_range scans, const export_options& options,
                    export_job& job) {
    if (const export_problem p = job_of(name, scans, options, job)) return refusal(p, path);
    if (job.format == nullptr) {
        outcome r = failure(error::unknown_format, context, path);
        r.format = std::string(name);
        return r;
    }
    if (const export_problem p = check_export(job, store.scan_count)) return refusal(p, path);
    return {};
}

outcome export_to(const scan_store& store, std::string_view name, call_context& context,
                  const std::string& path, scan_range scans, const export_options& options) {
    export_job job;
    if (outcome refused = checked_job(store, name, context, path, scans, options, job); !refused)
        return refused;
    const export_format* format = job.format;
    const clipped_run run = run_of(job.scans, store.scan_count);
    const file_system fs = quiet_file_system(context);
#if SCANLIST_HAVE_MCAP
    // A bag is a folder: at a path, never into a sink.
    if (format->extension.empty()) {
        if (context.output != nullptr) return failure(error::cannot_open_output, context, path);
        const folder_outcome done = write_rosbag2_folder(path, store, run, request_of(job), fs);
        if (done.step == folder_step::no_memory) return failure(error::no_memory, context, path);
        if (!done.ok()) {
            context.first_errno = done.step == folder_step::file ? done.file.error : done.error;
            if (context.first_errno == 0) context.first_errno = EEXIST;
            return failure(done.step == folder_step::file && done.file.step != output_step::open
                               ? error::cannot_write_output
                               : error::cannot_open_output,
                           context, path);
        }
        outcome written;
        written.path = path;
        return written;
    }
#endif
    return write_run(context, path, store, run, export_writer(job, fs));
}

}  // namespace

outcome recording::write_listing(listing_form form, const std::string& path, scan_range scans) const {
    call_context context;
    if (!state_) return failure(error::not_loaded, context, path);
    if (const error refused = refused_output(state_->held, path, context); refused != error::none)
        return failure(refused, context, path);
    return list(state_->held.store, form, context, path, scans);
}

outcome recording::write_listing(listing_form form, const sink& out, scan_range scans) const {
    call_context context;
    if (!state_) return failure(error::not_loaded, context, {});
    if (!out) return failure(error::cannot_open_output, context, {});
    context.output = &out;
    return list(state_->held.store, form, context, {}, scans);
}

outcome recording::write_export(std::string_view format, const std::string& path, scan_range scans,
                                const export_options& options) const {
    // Nothing to stop it: one path to a file for both.
    static const std::function<bool()> to_the_end = [] { return true; };
    return write_export(format, path, scans, options, to_the_end);
}

outcome recording::write_export(std::string_view format, const sink& out, scan_range scans,
                                const export_options& options) const {
    call_context context;
    if (!state_) return failure(error::not_loaded, context, {});
    if (!out) return failure(error::cannot_open_output, context, {});
    context.output = &out;
    return export_to(state_->held.store, format, context, {}, scans, options);
}

outcome recording::write_export(std::string_view format, const std::string& path, scan_range scans,
                                const export_options& options, const std::function<bool()>& keep_going) const {
    call_context context;
    if (!state_) return failure(error::not_loaded, context, path);
    if (const error refused = refused_output(state_->held, path, context); refused != error::none)
        return failure(refused, context, path);
    context.keep_going = &keep_going;
    return export_to(state_->held.store, format, context, path, scans, options);
}

outcome recording::save(const std::string& path, scan_range scans) const {
    return write_export("scan", path, scans);
}

outcome recording::save(const sink& out, scan_range scans) const { return write_export("scan", out, scans); }

namespace {

// Why `data` cannot be written, or none.
outcome refused_recording(const recording_data& data, open_options options, const std::string& path) {
    const scan_geometry geometry = derive_geometry({data.angular_range, data.angular_resolution, data.unit});
    outcome r;
    r.path = path;
    if (!geometry.valid) {
        r.code = error::no_beam_count;
        return r;
    }
    if (options.strict) {
        r = check_header(data.angular_range, data.angular_resolution, data.unit);
        r.path = path;
        if (!r) return r;
    }
    const auto beams = static_cast<size_t>(geometry.point_count);
    const size_t scans = data.ranges.size() / beams;
    const size_t record_size = record_prefix_size + 2 * beams;
    const auto bad = [&](const char* what, size_t given, size_t needed) {
        r.code = error::bad_recording_data;
        r.option = what;
        r.value = std::to_string(given);
        r.lowest = static_cast<int64_t>(needed);
        return r;
    };
    if (data.ranges.empty() || data.ranges.size() % beams != 0) return bad("ranges", data.ranges.size(), beams);
    if (!data.prefixes.empty() && data.prefixes.size() != scans) return bad("prefixes", data.prefixes.size(), scans);
    if (!data.first_record.empty() && data.first_record.size() != record_size)
        return bad("first_record", data.first_record.size(), record_size);
    return r;
}

outcome write_recording_to(call_context& context, const std::string& path, const recording_data& data,
                           open_options options) {
    if (outcome refused = refused_recording(data, options, path); !refused) return refused;
    const int beams = derive_geometry({data.angular_range, data.angular_resolution, data.unit}).point_count;
    const size_t scans = data.ranges.size() / static_cast<size_t>(beams);
    const scanlist::recording_arrays arrays{
        {data.angular_range, data.angular_resolution, data.unit},
        beams,
        {reinterpret_cast<const unsigned char*>(data.first_record.data()), data.first_record.size()},
        data.prefixes,
        data.ranges};
    const uint64_t size = scan_file_size(record_prefix_size + 2 * static_cast<size_t>(beams), scans);
    return write_output(context, path, static_cast<size_t>(std::min<uint64_t>(size, SIZE_MAX)),
                        [&](output_file& out) {
                            scanlist::write_recording(out, arrays);
                            return true;
                        });
}

}  // namespace

outcome write_recording(const std::string& path, const recording_data& data, open_options options) {
    call_context context;
    if (path.find('\0') != std::string::npos) {
        context.first_errno = EINVAL;
        return failure(error::cannot_open_output, context, path);
    }
    return write_recording_to(context, path, data, options);
}

outcome write_recording(const sink& out, const recording_data& data, open_options options) {
    call_context context;
    if (!out) return failure(error::cannot_open_output, context, {});
    context.output = &out;
    return write_recording_to(context, {}, data, options);
}

outcome recording::check_export(std::string_view format, scan_range scans, const export_options& options) const {
    call_context context;
    if (!state_) return failure(error::not_loaded, context, {});
    export_job job;
    return checked_job(state_->held.store, format, context, {}, scans, options, job);
}

std::optional<std::string_view> recording::export_format_named(std::string_view name) {
    if (const export_format* f = find_export_format(name)) return f->name;
    return std::nullopt;
}

std::optional<std::string_view> recording::export_format_for_path(std::string_view path) {
    if (const export_format* f = scanlist::export_format_for_path(path)) return f->name;
    return std::nullopt;
}

outcome parse_start_time(std::string_view seconds, std::uint64_t& nanoseconds) {
#if SCANLIST_HAVE_MCAP
    if (scanlist::parse_start_time(seconds, &nanoseconds)) return {};
#else
    (void)nanoseconds;  // no format here takes a start time
#endif
    export_problem p;
    p.code = export_problem_code::start_time_too_late;
    p.setting = export_setting::start_time;
    outcome r = refusal(p, {});
    r.value = std::string(seconds);
    if (r.finding) {
        try {
            r.finding = std::make_shared<const core_finding>(core_finding{p, r.value, std::nullopt});
        } catch (const std::bad_alloc&) {
            r.finding.reset();
        }
    }
    return r;
}

std::string recording::info_json(const std::string& name) const {
    if (!state_) return {};
    return tool::info_json(name.c_str(), state_->held.facts, state_->held.store);
}

namespace {

// The CSV job of a columns request, checked as to_pandas() is: a run
// beyond the recording has no rows.
export_problem csv_job_of(scan_range scans, const export_options& options, export_job& job) {
    if (const export_problem p = job_of("csv", scans, options, job)) return p;
    return check_export(job);
}

}  // namespace

std::size_t recording::csv_rows(scan_range scans, const export_options& options) const {
    export_job job;
    if (!state_ || csv_job_of(scans, options, job)) return 0;
    const scan_store& store = state_->held.store;
    return static_cast<size_t>(csv_row_count(store, clip(scans, store), request_of(job)));
}

std::vector<csv_column> recording::csv_columns_of(const export_options& options) {
    export_job job;
    job_of("csv", {}, options, job);  // the columns depend on the flags alone
    std::vector<csv_column> columns;
    for (const scanlist::csv_column& c : scanlist::csv_columns_of(request_of(job)))
        columns.push_back({std::string(c.name), c.integral});
    return columns;
}

namespace {

// A columns_mismatch: `given` spans for `needed` columns, or the span of
// column `name` of the other type.
outcome columns_mismatch(size_t given, size_t needed, std::string_view name = {}, bool integral = false) {
    outcome r;
    r.code = error::columns_mismatch;
    r.option = std::string(name);
    r.value = name.empty() ? std::to_string(given) : integral ? "int64" : "double";
    r.lowest = static_cast<int64_t>(needed);
    return r;
}

}  // namespace

outcome recording::fill_csv_columns(std::span<const csv_column_span> into, scan_range scans,
                                    const export_options& options) const {
    call_context context;
    if (!state_) return failure(error::not_loaded, context, {});
    export_job job;
    if (const export_problem p = csv_job_of(scans, options, job)) return refusal(p, {});
    const export_request request = request_of(job);
    const std::span<const scanlist::csv_column> columns = scanlist::csv_columns_of(request);
    if (into.size() != columns.size()) return columns_mismatch(into.size(), columns.size());
    const scan_store& store = state_->held.store;
    const clipped_run run = clip(scans, store);
    const auto rows = static_cast<size_t>(csv_row_count(store, run, request));
    // One pointer a column, its type and size checked.
    std::vector<void*> arrays;
    for (size_t c = 0; c < columns.size(); ++c) {
        const bool integral = std::holds_alternative<std::span<int64_t>>(into[c]);
        if (integral != columns[c].integral) return columns_mismatch(0, 0, columns[c].name, integral);
        const auto [data, size] = std::visit(
            [](auto values) { return std::pair<void*, size_t>(values.data(), values.size()); }, into[c]);
        if (size < rows) return too_small(size, rows);
        arrays.push_back(data);
    }
    scanlist::fill_csv_columns(arrays, store, run, request, quiet_file_system(context));
    return {};
}

namespace {

// The keywords of the options: scantool's flags without their dashes
// and with '_' for '-' (--max-range is max_range), first and last for
// --from and --to.
std::string_view keyword_of(export_setting setting) { return facts_of(setting).keyword; }

// "NAME: reason", or the reason alone for a recording of no name.
std::string named(const std::string& path, const std::string& reason) {
    return path.empty() ? reason : path + ": " + reason;
}

}  // namespace

namespace {

// The sentence for `r`, with its leading "NAME: " or without it.
std::string words_of(const outcome& r, option_names naming, bool with_name) {
    const auto named = [with_name](const std::string& path, const std::string& reason) {
        return with_name ? scanlist::api::named(path, reason) : reason;
    };
    const tool::setting_names names = naming == option_names::flags ? tool::flag_of : keyword_of;
    // A refused request without the core's finding (made by a caller, or
    // short of memory for it): its option and value.
    const auto problem_words = [&]() -> std::string {
        if (r.finding) return tool::problem_text(r.finding->problem, names, {r.finding->given, {}, {}});
        return r.option + ": '" + r.value + "' is refused";
    };
    scan_file_facts facts;
    facts.error = r.system_error;
    facts.file_size = r.file_size;
    facts.missing_bytes = r.missing_bytes;
    const auto load = [&](scan_file_problem problem) {
        facts.problem = problem;
        return named(r.path, tool::load_failure_reason(facts, r.path.c_str()));
    };
    // A failed load's own facts, where it has them: the loader's sentence.
    if (r.finding && r.finding->load && r.code != error::none)
        return named(r.path, tool::load_failure_reason(*r.finding->load, r.path.c_str()));
    switch (r.code) {
        case error::none: return "";
        case error::not_a_scan_file: return named(r.path, tool::not_a_scan_file(r.format.c_str()));
        case error::cannot_open: return load(scan_file_problem::cannot_open);
        case error::cannot_size: return load(scan_file_problem::cannot_size);
        case error::too_short: return load(scan_file_problem::too_short);
        case error::cannot_read: return load(scan_file_problem::cannot_read);
        case error::no_beam_count:
            return named(r.path, "the header gives no beam count of 1 to 1440");
        case error::too_many_records:
            return named(r.path, "more records than a store can hold");
        case error::no_memory: return named(r.path, "not enough memory");
        case error::shrank: return load(scan_file_problem::shrank);
        case error::cannot_open_output:
        case error::cannot_write_output: {
            const char* what = r.code == error::cannot_open_output ? "cannot create" : "cannot write";
            return named(r.path.empty() ? "the sink" : r.path,
                         std::string(what) + ": " + tool::error_text(r.system_error, "failed"));
        }
        case error::not_loaded: return "no recording is loaded";
        case error::unknown_format: {
            std::string names;
            for (const export_format& f : scanlist::export_formats())
                names.append(names.empty() ? "" : "|").append(f.name);
            return "--format: unknown format '" + r.format + "' (" + names + ")";
        }
        case error::buffer_too_small:
            return "a span of " + r.value + " values is too small: the run needs " +
                   std::to_string(r.lowest);
        case error::columns_mismatch:
            if (!r.option.empty())
                return "column " + r.option + ": a span of " + r.value + " for a column of " +
                       (r.value == "int64" ? "double" : "int64");
            return r.value + " spans for " + std::to_string(r.lowest) + " columns";
        case error::bad_option:
            if (r.option == tool::flag_of(export_setting::compression))
                return std::string(names(export_setting::compression)) + ": " + tool::unknown_compression(r.value);
            break;
        case error::format_refuses: return named(r.path, problem_words());
        case error::output_is_input: return named(r.path, "is the input; nothing written");
        case error::bad_recording_data: {
            const std::string what = r.option + ": ";
            if (r.option == "ranges")
                return r.value == "0" ? what + "holds no scan"
                                      : what + r.value + " values are no whole number of scans of " +
                                            std::to_string(r.lowest) + " beams";
            if (r.option == "prefixes")
                return what + r.value + " prefixes for " + std::to_string(r.lowest) + " scans";
            return what + r.value + " bytes, not a record of " + std::to_string(r.lowest);
        }
        case error::implausible_header:
            return named(r.path, tool::implausible_header_reason(judge_header(
                                     {r.angular_range, r.angular_resolution, r.unit})));
        default: break;
    }
    return problem_words();
}

}  // namespace

std::string to_string(const outcome& r) { return words_of(r, option_names::flags, true); }
std::string to_string(const outcome& r, option_names names) { return words_of(r, names, true); }
std::string reason_of(const outcome& r, option_names names) { return words_of(r, names, false); }

std::vector<std::string_view> recording::export_formats() {
    std::vector<std::string_view> names;
    // The formats of one file, which a sink takes too (a rosbag2 folder,
    // written at a path, is not among them).
    for (const export_format& format : scanlist::export_formats())
        if (!format.extension.empty()) names.push_back(format.name);
    return names;
}

// scantool check's findings of a scan file's bytes.
std::vector<finding> check(std::span<const std::byte> bytes, check_options options) {
    std::vector<tool::check_finding> found;
    recording viewed;
    scan_file_facts facts;
    const outcome loaded = recording_access::view(viewed, bytes, facts);
    const tool::check_request request{options.max_range, options.strict};
    if (loaded) {
        // A view leaves a trailing fragment out; the loader pads it into a scan, as check says.
        const damage_report damage = find_damage(
            {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        found = tool::findings_of(facts, *recording_access::store(viewed), request, &damage);
    } else {
        found.push_back(tool::unusable_finding(to_string(loaded)));
    }
    tool::settle(found, request);
    std::vector<finding> out;
    for (const tool::check_finding& f : found)
        out.push_back({tool::level_word(f.level), f.kind, f.offset, f.scan, f.size, f.text});
    return out;
}

}  // namespace scanlist::api
