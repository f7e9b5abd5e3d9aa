// The installed library (include/scanlist/scanlist.h) over the core: the
// core's own loader, listings and export formats, run on a file table that
// says nothing (the core's messages are the programs' words), keeps the
// system's error number of the first call that failed, and reads memory or
// writes to a caller's sink where asked.
#include "scanlist/scanlist.h"

#include "api/recording_access.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "export/export_format.h"
#include "listing/listing.h"
#include "output/output_file.h"
#include "platform/file_system.h"
#include "scan/beam_table.h"
#include "scan/no_return.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist::api {

namespace {

// ranges() hands out the loaded little-endian values as they lie.
static_assert(std::endian::native == std::endian::little,
              "ranges() views the file's little-endian values in place");

// What a file table call of the library's own works with: the system's
// table for everything not rigged here, an input in memory, a sink.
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
template <auto member, class... Args>
auto forward(void* c, Args... args) {
    call_context& x = context_of(c);
    errno = 0;
    auto result = (x.system->*member)(x.system->context, args...);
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
        file_handle* file = forward<&file_system::open_read>(c, path);
        if (file != nullptr) x.input_known = identify_file(*x.system, path, &x.input);
        return file;
    }
    return reinterpret_cast<file_handle*>(new (std::nothrow) memory_file{x.memory});
}
bool file_size(void* c, file_handle* file, uint64_t* size) {
    if (!context_of(c).in_memory) return forward<&file_system::file_size>(c, file, size);
    *size = reinterpret_cast<memory_file*>(file)->bytes.size();
    return true;
}
bool seek(void* c, file_handle* file, uint64_t offset) {
    if (!context_of(c).in_memory) return forward<&file_system::seek>(c, file, offset);
    reinterpret_cast<memory_file*>(file)->at = offset;
    return true;
}
int64_t read(void* c, file_handle* file, void* buffer, size_t size) {
    if (!context_of(c).in_memory) return forward<&file_system::read>(c, file, buffer, size);
    memory_file& m = *reinterpret_cast<memory_file*>(file);
    const uint64_t left = m.at < m.bytes.size() ? m.bytes.size() - m.at : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, size));
    if (n > 0) std::memcpy(buffer, m.bytes.data() + m.at, n);
    m.at += n;
    return static_cast<int64_t>(n);
}
bool close(void* c, file_handle* file) {
    if (!context_of(c).in_memory) return forward<&file_system::close>(c, file);
    delete reinterpret_cast<memory_file*>(file);
    return true;
}

file_handle* open_write(void* c, const char* path) {
    call_context& x = context_of(c);
    if (x.output == nullptr) return forward<&file_system::open_write>(c, path);
    return reinterpret_cast<file_handle*>(new (std::nothrow) sink_file{x.output});
}
bool write(void* c, file_handle* file, const void* data, size_t size) {
    call_context& x = context_of(c);
    if (x.keep_going != nullptr && !(*x.keep_going)()) {
        errno = ECANCELED;
        x.note_failure();
        return false;
    }
    if (x.output == nullptr) return forward<&file_system::write>(c, file, data, size);
    return (*reinterpret_cast<sink_file*>(file)->out)(static_cast<const char*>(data), size);
}
bool close_write(void* c, file_handle* file, bool keep) {
    if (context_of(c).output == nullptr) return forward<&file_system::close_write>(c, file, keep);
    delete reinterpret_cast<sink_file*>(file);
    return true;
}
void reserve_space(void* c, file_handle* file, uint64_t size) {
    call_context& x = context_of(c);
    if (x.output == nullptr && x.system->reserve_space != nullptr)
        x.system->reserve_space(x.system->context, file, size);
}

void* allocate_zeroed(void* c, size_t size) {
    void* block = forward<&file_system::allocate_zeroed>(c, size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // A store is filled once, front to back, right after it is allocated:
    // in huge pages that is a page fault every 2 MiB instead of every 4
    // KiB, which is most of a load's time (numpy asks the same for its
    // large arrays). A hint only: a refusal changes nothing.
    constexpr uintptr_t huge_page = uintptr_t{2} << 20;
    if (block != nullptr && size >= 2 * huge_page) {
        const auto from = reinterpret_cast<uintptr_t>(block);
        const uintptr_t begin = (from + huge_page - 1) / huge_page * huge_page;
        const uintptr_t end = (from + size) / huge_page * huge_page;
        if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    return block;
}
void release(void* c, void* block) {
    const file_system& s = *context_of(c).system;
    s.release(s.context, block);
}
bool may_start_thread(void* c) { return forward<&file_system::may_start_thread>(c); }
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
    if (x.output != nullptr || x.system->refused_for_input == nullptr) return nullptr;
    return x.system->refused_for_input(x.system->context);
}
file_handle* never_staged(void*, const char*) { return nullptr; }

// The library's file table over `context`. What it does not set stays
// nullptr: the optional entries.
file_system quiet_file_system(call_context& context) {
    file_system fs{};
    fs.context = &context;
    fs.open_read = open_read;
    fs.file_size = file_size;
    fs.seek = seek;
    fs.read = read;
    fs.close = close;
    fs.open_write = open_write;
    fs.write = write;
    fs.close_write = close_write;
    fs.allocate_zeroed = allocate_zeroed;
    fs.release = release;
    fs.may_start_thread = may_start_thread;
    fs.message = say_nothing;
    fs.wait_key = wait_for_nothing;
    fs.open_standard_output = no_standard_output;
    fs.open_staged = never_staged;
    fs.reserve_space = reserve_space;
    fs.refused_for_input = refused_for_input;
    fs.last_error = last_error;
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
    const bool ok = load_scan_file(into.store, path.empty() ? "memory" : path.c_str(), fs, &facts) == 1;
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
    into.viewed = true;
    build_beam_table(into.beams, store);
    return true;
}

}  // namespace

struct recording::state {
    held_scans held;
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

const scan_store* recording_access::store(const recording& r) {
    return r.state_ ? &r.state_->held.store : nullptr;
}
const scan_file_facts* recording_access::facts(const recording& r) {
    return r.state_ ? &r.state_->held.facts : nullptr;
}

outcome recording::open(const std::string& path) {
    scan_file_facts facts;
    return recording_access::open(*this, path, facts);
}

outcome recording::load(std::span<const std::byte> bytes) {
    scan_file_facts facts;
    return recording_access::load(*this, bytes, facts);
}

outcome recording::view(std::span<const std::byte> bytes) {
    scan_file_facts facts;
    return recording_access::view(*this, bytes, facts);
}

bool recording::loaded() const { return state_ != nullptr; }
float recording::angular_range() const { return state_ ? state_->held.store.angular_range : 0; }
float recording::angular_resolution() const { return state_ ? state_->held.store.angular_resolution : 0; }
float recording::unit() const { return state_ ? state_->held.store.unit : 0; }
int recording::beam_count() const { return state_ ? state_->held.store.point_count : 0; }
int32_t recording::scan_count() const { return state_ ? state_->held.store.scan_count : 0; }

std::span<const int16_t> recording::ranges(int32_t s) const {
    if (!state_ || s < 0 || s >= state_->held.store.scan_count) return {};
    const auto* values = reinterpret_cast<const int16_t*>(state_->held.store.scan_values(s));
    return {values, static_cast<size_t>(state_->held.store.point_count)};
}

double recording::beam_angle(int i) const {
    if (!state_ || i < 0 || i >= state_->held.store.point_count) return 0;
    return scanlist::beam_angle(state_->held.store, i, beam_frame::listing);
}

point recording::beam_point(int32_t s, int i) const {
    if (!state_ || s < 0 || s >= state_->held.store.scan_count || i < 0 || i >= state_->held.store.point_count)
        return {0, 0};
    const held_scans& h = state_->held;
    const scanlist::beam_point p = point_of(h.beams, i, h.store.range_value(s, i), h.store.unit);
    return {p.x, p.y};
}

std::size_t recording::record_size() const { return state_ ? state_->held.store.record_size : 0; }
uint64_t recording::trailing_bytes() const { return state_ ? state_->held.facts.layout.trailing_bytes : 0; }
bool recording::padded_scan() const {
    // A viewed input leaves its trailing fragment out.
    return state_ && !state_->held.viewed && state_->held.facts.layout.padded;
}

namespace {

beam_frame frame_of(frame in) { return in == frame::ros ? beam_frame::ros : beam_frame::listing; }

// The scans of `scans` that the store holds.
clipped_run clip(scan_range scans, const scan_store& store) {
    return clip_scan_run(scan_run{scans.first, scans.last}, store);
}

}  // namespace

double recording::beam_angle(int i, frame in) const {
    if (!state_ || i < 0 || i >= state_->held.store.point_count) return 0;
    return scanlist::beam_angle(state_->held.store, i, frame_of(in));
}

double recording::beam_angle_degrees(int i, frame in) const {
    if (!state_ || i < 0 || i >= state_->held.store.point_count) return 0;
    return scanlist::beam_angle_degrees(state_->held.store, i, frame_of(in));
}

int32_t recording::points(double* xy, scan_range scans, frame in, no_return rule) const {
    if (!state_) return 0;
    const held_scans& h = state_->held;
    const clipped_run run = clip(scans, h.store);
    beam_table ros_table;
    const beam_table* table = &h.beams;
    if (in == frame::ros) {
        build_beam_table(ros_table, h.store, beam_frame::ros);
        table = &ros_table;
    }
    const no_return_rule is_no_return(rule.max_range);
    const no_return_point as = rule.as_zero ? no_return_point::zero : no_return_point::nan;
    const int count = h.store.point_count;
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
    return static_cast<int32_t>(run.count());
}

int32_t recording::no_return_mask(bool* mask, scan_range scans, no_return rule) const {
    if (!state_) return 0;
    const scan_store& store = state_->held.store;
    const clipped_run run = clip(scans, store);
    const no_return_rule is_no_return(rule.max_range);
    for (int64_t s = run.from; s <= run.to; ++s)
        for (int i = 0; i < store.point_count; ++i)
            *mask++ = is_no_return(store.range_value(static_cast<int32_t>(s), i));
    return static_cast<int32_t>(run.count());
}

namespace {

scan_run run_of(scan_range scans) { return scan_run{scans.first, scans.last}; }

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
    file_handle* file = fs.open_write(fs.context, path.c_str());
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

outcome list(const scan_store& store, listing_form form, call_context& context, const std::string& path,
             scan_range scans) {
    const scan_run run = run_of(scans);
    const bool points = form == listing_form::points;
    const size_t expected = points ? point_listing_size(store, run) : range_listing_size(store, run);
    return write_output(context, path, expected, [&](output_file& out) {
        if (points) fill_point_listing(out, store, run, nullptr);
        else fill_range_listing(out, store, run, nullptr);
        return true;
    });
}

// The request of `options`; false when it names no compression method.
bool request_of(const export_options& options, export_request& request) {
    request.points = options.points;
    request.skip_zero = options.skip_zero;
    request.keep_zero = options.keep_zero;
    request.decimals = options.decimals;
    request.no_return = no_return_rule(options.beams_without_return.max_range);
    request.no_return_as = options.beams_without_return.as_zero ? no_return_point::zero : no_return_point::nan;
    request.frame = frame_of(options.points_frame);
    request.range_m = options.range_m;
    request.rate = options.rate;
    request.start_time = options.start_time;
    request.frame_id = options.frame_id;
    request.topic = options.topic;
    if (!options.compression.empty()) {
        const mcap::named_compression* method = mcap::find_compression(options.compression);
        if (method == nullptr) return false;
        request.compression = method->method;
    }
    request.compression_level = options.compression_level;
    return true;
}

outcome export_to(const scan_store& store, std::string_view name, call_context& context,
                  const std::string& path, scan_range scans, const export_options& options) {
    const export_format* format = find_export_format(name);
    if (format == nullptr) return failure(error::unknown_format, context, path);
    export_request request;
    if (!request_of(options, request)) return failure(error::format_refuses, context, path);
    const clipped_run run = clip_scan_run(run_of(scans), store);
    char why[256];
    if (format->accepts != nullptr && !format->accepts(run, request, why, sizeof why))
        return failure(error::format_refuses, context, path);
    const file_system fs = quiet_file_system(context);
    const uint64_t expected = format->expected_size(store, run, request, fs);
    return write_output(context, path, static_cast<size_t>(std::min<uint64_t>(expected, SIZE_MAX)),
                        [&](output_file& out) { return format->write(out, store, run, request); });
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
    call_context context;
    if (!state_) return failure(error::not_loaded, context, path);
    if (const error refused = refused_output(state_->held, path, context); refused != error::none)
        return failure(refused, context, path);
    return export_to(state_->held.store, format, context, path, scans, options);
}

outcome recording::write_export(std::string_view format, const sink& out, scan_range scans,
                                const export_options& options) const {
    call_context context;
    if (!state_) return failure(error::not_loaded, context, {});
    if (!out) return failure(error::cannot_open_output, context, {});
    context.output = &out;
    return export_to(state_->held.store, format, context, {}, scans, options);
}

outcome recording_access::write_export(const recording& r, std::string_view format, const std::string& path,
                                       scan_range scans, const export_options& options,
                                       const std::function<bool()>& keep_going) {
    call_context context;
    if (!r.state_) return failure(error::not_loaded, context, path);
    if (const error refused = refused_output(r.state_->held, path, context); refused != error::none)
        return failure(refused, context, path);
    context.keep_going = &keep_going;
    return export_to(r.state_->held.store, format, context, path, scans, options);
}

std::vector<std::string_view> recording::export_formats() {
    std::vector<std::string_view> names;
    for (const export_format& format : scanlist::export_formats()) names.push_back(format.name);
    return names;
}

}  // namespace scanlist::api
