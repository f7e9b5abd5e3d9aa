// scanlist._core: the C++ library (include/scanlist/scanlist.h) for Python.
// Loading, points and exports run without the GIL; the arrays it gives
// view the recording's store and keep it alive through their base. The
// words of failures are scantool's own (report/scan_report.h), so Python
// raises what scantool would say.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "api/recording_access.h"
#include "export/export_check.h"
#include "export/export_format.h"
#if SCANLIST_HAVE_MCAP
#include "export/mcap_export.h"
#endif
#include "listing/number_format.h"
#include "platform/thread_limit.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"
#include "scanlist/scanlist.h"
#include "report/export_words.h"
#include "report/scan_report.h"
#include "report/scan_choice.h"

namespace py = pybind11;
using namespace scanlist;

namespace {

// One loaded recording, shared by the Recording object and every array
// that views it. `buffer` is the caller's bytes a viewed recording stands
// on; it is released (with the GIL held: every owner drops its share
// while holding it) after the recording.
struct held {
    std::optional<py::buffer_info> buffer;
    py::object owner;  // the object `buffer` was had from (an mmap, say)
    api::recording rec;
    scan_file_facts facts;
    std::string path;  // "" for memory
    bool own_mapping = false;  // `owner` is a mapping of a file made for this recording alone
    // A read of the bytes viewed met a page the file no longer has: some
    // of them read as zeros since, so every use after is refused.
    std::atomic<bool> changed{false};
    ~held() {
        rec = api::recording();  // before the bytes it may view
    }
};
using shared = std::shared_ptr<held>;

py::object scan_file_error;

const scan_store& store_of(const held& h) { return *api::recording_access::store(h.rec); }

// Raises ScanFileError "NAME: reason" with its reason and filename (None
// for memory).
[[noreturn]] void raise_scan_file_error(const std::string& path, const std::string& reason) {
    py::object raised = scan_file_error((path.empty() ? "-" : path) + ": " + reason);
    raised.attr("reason") = reason;
    raised.attr("filename") = path.empty() ? py::none() : py::cast(path);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
    throw py::error_already_set();
}

// SIGBUS from the library's own reads of a mapping. A file that shrinks
// under its mapping (a rotated log) faults on the pages it lost; the
// module's reads of such bytes register them here, and for as long as one
// runs a SIGBUS handler of its own is installed (the previous one put back
// after the last). A fault in a registered range gets a page of zeros in
// place of the lost one and is noted, so the read ends normally and its
// caller raises ScanFileError instead of using what it read; any other
// SIGBUS goes to the handler there was before, or ends the process as it
// would have.
namespace mapped_reads {

struct range {
    std::atomic<uintptr_t> begin{0}, end{0};  // end 0: the slot is free
    std::atomic<bool>* faulted = nullptr;
};
constexpr int slot_count = 64;
range slots[slot_count];
std::mutex installing;
int readers = 0;  // reads registered, under `installing`
struct sigaction before {};
uintptr_t page_size = 4096;

void pass_on(int signal_number, siginfo_t* info, void* context) {
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
        before.sa_sigaction(signal_number, info, context);
        return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler != nullptr) {
        before.sa_handler(signal_number);
        return;
    }
    if (before.sa_handler == SIG_IGN && info->si_code <= 0) return;  // a sent one, ignored as before
    // As if this handler had not been there: the default action, at once
    // for a sent signal, and for a fault when the access runs again.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void on_sigbus(int signal_number, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code > 0)  // a fault, not a kill()
        for (range& r : slots) {
            const uintptr_t end = r.end.load(std::memory_order_acquire);
            if (end == 0 || at < r.begin.load(std::memory_order_relaxed) || at >= end) continue;
            void* page = reinterpret_cast<void*>(at & ~(page_size - 1));
            if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
                break;
            r.faulted->store(true, std::memory_order_relaxed);
            return;
        }
    pass_on(signal_number, info, context);
}

// Registers h's viewed bytes (nothing for a store of its own) for the
// life of the guard.
class guard {
public:
    explicit guard(held& h) : guard(h.buffer ? h.buffer->ptr : nullptr,
                                    h.buffer ? static_cast<size_t>(h.buffer->size * h.buffer->itemsize) : 0,
                                    h.changed) {}
    guard(const void* data, size_t size, std::atomic<bool>& faulted) {
        if (data == nullptr || size == 0) return;
        const std::lock_guard<std::mutex> hold(installing);
        for (range& r : slots)
            if (r.end.load(std::memory_order_relaxed) == 0) {
                slot_ = &r;
                break;
            }
        if (slot_ == nullptr) return;  // as many reads at once as slots: this one unguarded
        if (readers++ == 0) {
            struct sigaction action {};
            action.sa_sigaction = on_sigbus;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGBUS, &action, &before);
        }
        slot_->faulted = &faulted;
        slot_->begin.store(reinterpret_cast<uintptr_t>(data), std::memory_order_relaxed);
        slot_->end.store(reinterpret_cast<uintptr_t>(data) + size, std::memory_order_release);
    }
    ~guard() {
        if (slot_ == nullptr) return;
        const std::lock_guard<std::mutex> hold(installing);
        slot_->end.store(0, std::memory_order_release);
        if (--readers == 0) ::sigaction(SIGBUS, &before, nullptr);
    }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

private:
    range* slot_ = nullptr;
};

}  // namespace mapped_reads

// Raises ScanFileError where a read of h's mapping met a page the file lost.
void check_unchanged(const held& h) {
    if (h.changed.load(std::memory_order_relaxed)) raise_scan_file_error(h.path, "changed while it was mapped");
}

// bytes of a copy of `size` bytes at `data`: Python's MemoryError where
// they cannot be had (pybind11's py::bytes says RuntimeError).
py::bytes bytes_of(const char* data, size_t size) {
    PyObject* b = PyBytes_FromStringAndSize(data, static_cast<py::ssize_t>(size));
    if (b == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(b);
}

std::string type_name(const py::handle& given) { return Py_TYPE(given.ptr())->tp_name; }

// A whole number given for `name`, as Python takes one where a count is
// meant: an int (or anything with __index__), or a float that holds a
// whole number. `value` is clamped to long long's range, which is beyond
// every range checked here; `text` is the number as Python writes it.
struct whole_number {
    long long value;
    std::string text;
};
whole_number whole_of(const py::handle& given, const char* name) {
    py::object number;
    if (PyFloat_Check(given.ptr())) {
        const double d = PyFloat_AS_DOUBLE(given.ptr());
        if (!std::isfinite(d) || d != std::floor(d))
            throw py::type_error(std::string(name) + " is a whole number, not " + py::repr(given).cast<std::string>());
        number = py::reinterpret_steal<py::object>(PyLong_FromDouble(d));
    } else if (PyIndex_Check(given.ptr())) {
        number = py::reinterpret_steal<py::object>(PyNumber_Index(given.ptr()));
    } else {
        throw py::type_error(std::string(name) + " is an int, not " + type_name(given));
    }
    if (!number) throw py::error_already_set();
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) value = overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return {value, py::str(number).cast<std::string>()};
}

// A real number given for `name`: an int or a float (OverflowError, as
// float() says, for an int too large for a double).
double real_of(const py::handle& given, const char* name) {
    if (!PyFloat_Check(given.ptr()) && !PyIndex_Check(given.ptr()))
        throw py::type_error(std::string(name) + " is a number, not " + type_name(given));
    const double value = PyFloat_AsDouble(given.ptr());
    if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

// A str given for `name`; TypeError naming it for anything else.
std::string text_of(const py::handle& given, const char* name) {
    if (!PyUnicode_Check(given.ptr())) throw py::type_error(std::string(name) + " is a str, not " + type_name(given));
    return given.cast<std::string>();
}

// A path as a C++ string: a NUL in it is a ValueError, as in Python's own
// file calls, for the system would take the name as ending there.
std::string path_of(const py::handle& given) {
    std::string path = given.cast<std::string>();
    if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return path;
}

// Asks Python whether a signal (Ctrl-C) came, from a long run without the
// GIL: at most every 50 ms, and only to the thread that started it (Python
// runs its handlers on the main thread alone). The handler's exception
// (KeyboardInterrupt) is kept in `raised`; false from then on, so the run
// stops and drops what it wrote.
class signal_watch {
public:
    // `changed`: a mapping's flag (held::changed) that stops the run too.
    explicit signal_watch(const std::atomic<bool>* changed = nullptr) : changed_(changed) {}

    bool keep_going() {
        if (changed_ != nullptr && changed_->load(std::memory_order_relaxed)) return false;
        if (raised_) return false;
        if (std::this_thread::get_id() != caller_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(50)) return true;
        last_ = now;
        py::gil_scoped_acquire hold;
        return check();
    }
    // The same, with the GIL held.
    bool check() {
        if (changed_ != nullptr && changed_->load(std::memory_order_relaxed)) return false;
        if (raised_) return false;
        if (PyErr_CheckSignals() == 0) return true;
        raised_.emplace();
        return false;
    }
    // Raises the handler's exception, if one was had.
    void raise_if_stopped() {
        if (raised_) throw std::move(*raised_);
    }

private:
    const std::atomic<bool>* changed_;
    std::thread::id caller_ = std::this_thread::get_id();
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::optional<py::error_already_set> raised_;
};

// Raises what scantool says of a load that failed: OSError (its errno and
// the file name) for a call of the system that failed, MemoryError for
// memory, ScanFileError (a ValueError) for a file that cannot be used.
[[noreturn]] void raise_load_failure(const scan_file_facts& facts, const std::string& path,
                                     const std::string& reason) {
    const std::string name = path.empty() ? "-" : path;
    const bool system_call = facts.problem == scan_file_problem::cannot_open ||
                             facts.problem == scan_file_problem::cannot_size ||
                             facts.problem == scan_file_problem::cannot_read;
    int error = facts.error;
    // A directory that opens is refused as no regular file: name it as the system would.
    if (system_call && reason == "cannot open: " + tool::error_text(EISDIR, "is a directory")) error = EISDIR;
    py::object raised;
    if (system_call && error != 0 && error != ENOMEM) {
        raised = py::reinterpret_borrow<py::object>(PyExc_OSError)(error, reason, name);
    } else if (facts.problem == scan_file_problem::no_memory || error == ENOMEM) {
        raised = py::reinterpret_borrow<py::object>(PyExc_MemoryError)(name + ": " + reason);
    } else {
        raised = scan_file_error(name + ": " + reason);
        raised.attr("filename") = path.empty() ? py::none() : py::cast(path);
    }
    raised.attr("reason") = reason;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
    throw py::error_already_set();
}

// scantool's checks after a load: a file of a format it writes is named
// for what it is, loaded or not.
void check_loaded(const held& h, bool loaded) {
    const char* format = tool::header_was_read(h.facts) ? tool::foreign_format(h.facts.header) : nullptr;
    if (loaded && format == nullptr) return;
    const std::string reason = format != nullptr ? tool::not_a_scan_file(format)
                                                 : tool::load_failure_reason(h.facts, h.path.c_str());
    raise_load_failure(h.facts, h.path, reason);
}

shared open_path(const py::object& given) {
    const std::string path = path_of(given);
    auto h = std::make_shared<held>();
    h->path = path;
    api::outcome result;
    {
        py::gil_scoped_release free;
        result = api::recording_access::open(h->rec, path, h->facts);
    }
    check_loaded(*h, static_cast<bool>(result));
    return h;
}

// Loads (copies) or views the bytes of `source`, any buffer.
shared from_buffer(const py::buffer& source, bool view, bool own_mapping, const std::string& name) {
    auto h = std::make_shared<held>();
    h->path = name;
    h->own_mapping = view && own_mapping;
    h->buffer.emplace(source.request());
    h->owner = source;
    const py::buffer_info& b = *h->buffer;
    const std::span<const std::byte> bytes(static_cast<const std::byte*>(b.ptr),
                                           static_cast<size_t>(b.size * b.itemsize));
    api::outcome result;
    {
        mapped_reads::guard reading(*h);
        py::gil_scoped_release free;
        result = view ? api::recording_access::view(h->rec, bytes, h->facts)
                      : api::recording_access::load(h->rec, bytes, h->facts);
    }
    check_unchanged(*h);
    if (!view) {
        h->buffer.reset();
        h->owner = py::none();
    }
    check_loaded(*h, static_cast<bool>(result));
    return h;
}

// What a view of a regular file of `file_size` bytes would be, from its
// first 12 bytes alone: the loader's checks (examine_header) and a view's
// scans (whole records only), so a file can be read in windows without
// being mapped whole. Raises as a view of the whole file would.
py::dict examine_of(const py::bytes& header, uint64_t file_size, const std::string& name) {
    const std::string raw = header;
    if (raw.size() != scan_header_size) throw py::value_error("a header is 12 bytes");
    held h;
    h.path = name;
    h.facts.file_size = file_size;
    const bool usable = examine_header(reinterpret_cast<const unsigned char*>(raw.data()), h.facts);
    check_loaded(h, usable);
    const scan_layout& layout = h.facts.layout;
    py::dict facts;
    facts["angular_range"] = static_cast<double>(h.facts.header.angular_range);
    facts["angular_resolution"] = static_cast<double>(h.facts.header.angular_resolution);
    facts["unit"] = static_cast<double>(h.facts.header.unit);
    facts["point_count"] = static_cast<int>(h.facts.geometry.point_count);
    facts["scan_count"] = layout.loaded_bytes / layout.record_size;
    facts["record_size"] = layout.record_size;
    facts["trailing_bytes"] = layout.trailing_bytes;
    facts["padded_scan"] = false;  // a view leaves a trailing fragment out
    facts["file_size"] = file_size;
    return facts;
}

// The holder of a share of `h`, as an array's base.
py::capsule keeper(const shared& h) {
    return py::capsule(new shared(h), [](void* p) { delete static_cast<shared*>(p); });
}

// All the scans' raw values in place: (scans, beams), read-only.
py::array ranges_of(const shared& h) {
    const scan_store& s = store_of(*h);
    const auto stride = static_cast<py::ssize_t>(s.record_size);
    const void* data = s.scan_count > 0 ? s.scan_values(0) : nullptr;
    py::array a(py::dtype::of<int16_t>(), {static_cast<py::ssize_t>(s.scan_count), static_cast<py::ssize_t>(s.point_count)},
                {stride, static_cast<py::ssize_t>(2)}, data, keeper(h));
    py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return a;
}

// --- The options: the core's one request and check, in Python's words.

// Python's names of the options: its keywords, scantool's flags without
// their dashes and with '_' for '-' (--max-range is max_range), and first
// and last for --from and --to.
std::string_view python_name(export_setting setting) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (int k = 0; k <= static_cast<int>(export_setting::last); ++k) {
            std::string name(tool::flag_of(static_cast<export_setting>(k)).substr(2));
            for (char& c : name)
                if (c == '-') c = '_';
            all.push_back(name);
        }
        all[static_cast<size_t>(export_setting::first)] = "first";
        all[static_cast<size_t>(export_setting::last)] = "last";
        return all;
    }();
    return names[static_cast<size_t>(setting)];
}

// One of a few words.
template <class Value>
Value word_of(const py::handle& value, const char* name, std::initializer_list<std::pair<const char*, Value>> words) {
    const std::string text = text_of(value, name);
    std::string listed;
    for (const auto& [word, meant] : words) {
        if (text == word) return meant;
        listed += (listed.empty() ? "" : " or ") + std::string(word);
    }
    throw py::value_error(std::string(name) + " is " + listed + ", not '" + text + "'");
}

beam_frame frame_named(const py::handle& value) {
    return word_of<beam_frame>(value, "frame", {{"listing", beam_frame::listing}, {"ros", beam_frame::ros}});
}
no_return_point no_return_named(const py::handle& value) {
    return word_of<no_return_point>(value, "no_return", {{"nan", no_return_point::nan}, {"zero", no_return_point::zero}});
}
api::frame api_frame(beam_frame in) { return in == beam_frame::ros ? api::frame::ros : api::frame::listing; }

// scans first .. last (None: the first, the last), as the core's choice.
scan_choice choice_of(const py::object& first, const py::object& last) {
    scan_choice c;
    const auto number = [](const py::object& given, const char* name) {
        return static_cast<int32_t>(std::clamp<int64_t>(whole_of(given, name).value, INT32_MIN, INT32_MAX));
    };
    if ((c.has_from = !first.is_none())) c.from = number(first, "first");
    if ((c.has_to = !last.is_none())) c.to = number(last, "last");
    return c;
}

api::scan_range range_of(scan_choice c) {
    return {c.has_from ? c.from : 0, c.has_to ? c.to : INT32_MAX};
}

// Raises the problem in Python's words: ValueError, or for a run that
// holds no scan ScanFileError, "FILE: reason" as scantool says it.
[[noreturn]] void refuse(const export_problem& problem, const held& h) {
    const std::string reason = tool::problem_text(problem, python_name);
    if (problem.code != export_problem_code::empty_run) throw py::value_error(reason);
    py::object raised = scan_file_error((h.path.empty() ? "-" : h.path) + ": " + reason);
    raised.attr("reason") = reason;
    raised.attr("filename") = h.path.empty() ? py::none() : py::cast(h.path);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
    throw py::error_already_set();
}

void check(const export_job& job, const held& h, bool against_recording = false) {
    const std::optional<int32_t> scans = against_recording ? std::optional<int32_t>(store_of(h).scan_count) : std::nullopt;
    if (const export_problem problem = check_export(job, scans)) refuse(problem, h);
}

// The job of points(), no_return() and to_pandas(): a run, the no-return
// rule and the frame, checked.
export_job points_job(const held& h, const py::object& first, const py::object& last, const py::object& frame,
                      const py::object& no_return, const py::object& max_range) {
    export_job job;
    job.scans = choice_of(first, last);
    if (!frame.is_none()) job.settings.frame = frame_named(frame);
    if (!no_return.is_none()) job.settings.no_return = no_return_named(no_return);
    if (!max_range.is_none()) job.settings.max_range = whole_of(max_range, "max_range").value;
    check(job, h);
    return job;
}

api::no_return rule_of(const export_settings& s) {
    return api::no_return{static_cast<int>(s.max_range.value_or(0)), s.no_return == no_return_point::zero};
}

int64_t scans_in(const scan_store& s, api::scan_range r) {
    return clip_scan_run(scan_run{r.first, r.last}, s).count();
}

py::array_t<double> points_of(const shared& h, const py::object& first, const py::object& last,
                              const py::object& frame, const py::object& no_return,
                              const py::object& max_range) {
    const scan_store& s = store_of(*h);
    const export_job job = points_job(*h, first, last, frame, no_return, max_range);
    const api::scan_range r = range_of(job.scans);
    const api::frame in = api_frame(job.settings.frame.value_or(beam_frame::listing));
    const api::no_return rule = rule_of(job.settings);
    py::array_t<double> xy({static_cast<py::ssize_t>(scans_in(s, r)), static_cast<py::ssize_t>(s.point_count),
                            static_cast<py::ssize_t>(2)});
    double* out = xy.mutable_data();
    check_unchanged(*h);
    {
        mapped_reads::guard reading(*h);
        py::gil_scoped_release free;
        h->rec.points({out, static_cast<size_t>(xy.size())}, r, in, rule);
    }
    check_unchanged(*h);
    return xy;
}

py::array_t<bool> mask_of(const shared& h, const py::object& max_range) {
    const scan_store& s = store_of(*h);
    const api::no_return rule = rule_of(points_job(*h, py::none(), py::none(), py::none(), py::none(), max_range).settings);
    py::array_t<bool> mask({static_cast<py::ssize_t>(s.scan_count), static_cast<py::ssize_t>(s.point_count)});
    bool* out = mask.mutable_data();
    check_unchanged(*h);
    {
        mapped_reads::guard reading(*h);
        py::gil_scoped_release free;
        h->rec.no_return_mask({out, static_cast<size_t>(mask.size())}, {}, rule);
    }
    check_unchanged(*h);
    return mask;
}

py::array_t<double> angles_of(const shared& h, const py::object& frame, bool degrees) {
    const api::frame in = api_frame(frame_named(frame));
    const int n = h->rec.beam_count();
    py::array_t<double> a(n);
    double* out = a.mutable_data();
    for (int i = 0; i < n; ++i) out[i] = *(degrees ? h->rec.beam_angle_degrees(i, in) : h->rec.beam_angle(i, in));
    return a;
}

// A number as the CSV writes it with `decimals` (the listing's rules:
// reduced to 17 significant digits, rounded half away from zero), read
// back as pandas reads it (the nearest double).
[[gnu::noinline]] double as_written_exactly(double value, int decimals) {
    char text[400];
    const size_t n = format_fixed(value, decimals, text);
    if (text[n - 1] == 'f') return text[0] == '-' ? -INFINITY : INFINITY;
    if (text[n - 1] == 'n') return NAN;
    double back = 0;
    std::from_chars(text, text + n, back);
    return back;
}

// The same, without text where it can: |value| * 10^decimals is k + f
// with f clear of a half (by more than the product's and the 17-digit
// reduction's errors), so the digits are those of k or k + 1, and their
// decimal read back is k / 10^decimals, one correctly rounded division of
// exact numbers. Ties, near-ties and huge values take the text.
inline double as_written(double value, int decimals) {
    static constexpr double scales[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                        1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
    const double scale = scales[decimals];
    const double magnitude = std::fabs(value);
    // 17 significant digits reach no further than `decimals`: the text is
    // the value's 17-digit decimal, which reads back as the value itself.
    if (magnitude >= scales[16 - std::min(decimals, 16)] * (decimals == 17 ? 0.1 : 1.0) &&
        magnitude <= 1.7976931348623157e308)
        return value;
    const double y = magnitude * scale;
    if (!(y < 4e15)) return as_written_exactly(value, decimals);  // also nan
    const double whole = static_cast<double>(static_cast<int64_t>(y));  // y >= 0: the floor
    const double part = y - whole;  // exact below 2^52
    if (!(std::fabs(part - 0.5) > y * 1e-15 + 1e-300)) return as_written_exactly(value, decimals);
    // Without branches: which way a digit rounds is a coin toss the
    // processor cannot predict.
    const double k = whole + static_cast<double>(part > 0.5);
    const double back = std::copysign(k / scale, value);
    // A zero is written 0.000 even when negative; -0.0004 gives -0.000.
    return value == 0 ? 0.0 : back;
}

// The threads run_in_parallel shares count items of `width` beams among:
// enough work for each, the core's one thread setting, else the usable
// cores, at most 8.
size_t threads_for_items(size_t count, size_t width) {
    constexpr size_t least_beams_a_thread = 1 << 18;
    return std::min<size_t>(threads_for_run(8), std::max<size_t>(1, count * width / least_beams_a_thread));
}

// Runs work(t, j0, j1) over 0 .. count - 1 in contiguous pieces on up to
// `threads` threads, t 0 being the calling one and 1.. the others (for
// memory of their own, had before); on the calling thread alone where a
// thread cannot be had. Nothing it allocates fails past a thread's start.
template <class Work>
void run_in_parallel(size_t count, size_t threads, const Work& work) {
    if (threads <= 1) return work(0, 0, count);
    // A bad_alloc escaping a thread would end the process: it is thrown
    // here, after every thread has ended.
    std::atomic<bool> short_of_memory{false};
    const auto guarded = [&](size_t t, size_t j0, size_t j1) {
        try {
            work(t, j0, j1);
        } catch (const std::bad_alloc&) {
            short_of_memory = true;
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(threads - 1);
    } catch (...) {
        return work(0, 0, count);
    }
    const size_t piece = (count + threads - 1) / threads;
    size_t handed = piece;  // 0 .. piece - 1 are this thread's
    while (handed < count && pool.size() + 1 < threads) {
        const size_t end = std::min(count, handed + piece);
        try {
            pool.emplace_back(guarded, pool.size() + 1, handed, end);
        } catch (...) {
            break;  // no thread, or no memory for one: the rest on this thread
        }
        handed = end;
    }
    guarded(0, 0, std::min(piece, count));
    if (handed < count) guarded(0, handed, count);
    for (std::thread& t : pool) t.join();
    if (short_of_memory) throw std::bad_alloc();
}

// The long form's columns: scantool's CSV, values as pandas reads them.
py::dict long_form(const shared& h, const py::object& first, const py::object& last,
                   const py::object& frame, const py::object& no_return, const py::object& max_range,
                   bool skip_no_return, const py::object& decimals_given, bool range_m) {
    const scan_store& s = store_of(*h);
    check_unchanged(*h);
    mapped_reads::guard reading(*h);
    // The CSV export's options: its job, checked.
    export_job job;
    job.format = find_export_format("csv");
    job.scans = choice_of(first, last);
    if (!frame.is_none()) job.settings.frame = frame_named(frame);
    if (!no_return.is_none()) job.settings.no_return = no_return_named(no_return);
    if (!max_range.is_none()) job.settings.max_range = whole_of(max_range, "max_range").value;
    if (!decimals_given.is_none()) job.settings.decimals = whole_of(decimals_given, "decimals").value;
    job.settings.skip_zero = skip_no_return;
    job.settings.range_m = range_m;
    check(job, *h);
    const api::scan_range r = range_of(job.scans);
    const api::frame in = api_frame(job.settings.frame.value_or(beam_frame::listing));
    const api::no_return rule = rule_of(job.settings);
    const int decimals = static_cast<int>(job.settings.decimals.value_or(3));
    const clipped_run run = clip_scan_run(scan_run{r.first, r.last}, s);
    const int pc = s.point_count;
    const no_return_rule is_no_return(rule.max_range);
    // Rows: every beam, or the returns alone.
    // Where each scan's rows begin: every beam, or its returns alone.
    const auto scans = static_cast<size_t>(run.count());
    std::vector<int64_t> begins(scans + 1, 0);
    {
        py::gil_scoped_release free;
        for (size_t j = 0; j < scans; ++j) {
            int64_t n = pc;
            if (skip_no_return) {
                const unsigned char* values = s.scan_values(static_cast<int32_t>(run.from + static_cast<int64_t>(j)));
                n = 0;
                for (int i = 0; i < pc; ++i) n += !is_no_return(value_at(values, i));
            }
            begins[j + 1] = begins[j] + n;
        }
    }
    const int64_t rows = begins[scans];
    py::array_t<int64_t> scan(rows), beam(rows), range(rows);
    py::array_t<double> angle(rows), x(rows), y(rows);
    std::optional<py::array_t<double>> metres;
    if (range_m) metres.emplace(rows);
    {
        int64_t* sc = scan.mutable_data();
        int64_t* be = beam.mutable_data();
        int64_t* ra = range.mutable_data();
        double* an = angle.mutable_data();
        double* xs = x.mutable_data();
        double* ys = y.mutable_data();
        double* me = range_m ? metres->mutable_data() : nullptr;
        py::gil_scoped_release free;
        std::vector<double> degrees(static_cast<size_t>(pc));
        for (int i = 0; i < pc; ++i) degrees[static_cast<size_t>(i)] = *h->rec.beam_angle_degrees(i, in);
        const double unit = s.unit;
        const bool blank_none = !rule.as_zero;
        // Each thread's points of one scan, had before any starts.
        const size_t threads = threads_for_items(scans, static_cast<size_t>(pc));
        std::vector<double> points(threads * 2 * static_cast<size_t>(pc));
        // The rows of scans j0 .. j1 - 1 of the run; the points one scan at
        // a time, NaN where a beam has no return unless its zeros are asked for.
        const auto fill = [&](size_t t, size_t j0, size_t j1) {
            double* const xy = points.data() + t * 2 * static_cast<size_t>(pc);
            const double* p = xy;
            for (size_t j = j0; j < j1; ++j) {
                const int64_t k = run.from + static_cast<int64_t>(j);
                const auto scan_number = static_cast<int32_t>(k);
                h->rec.points({xy, 2 * static_cast<size_t>(pc)}, {scan_number, scan_number}, in, rule);
                const unsigned char* values = s.scan_values(scan_number);
                int64_t at = begins[j];
                if (!skip_no_return) {
                    // Column by column: loops the compiler can unroll.
                    for (int i = 0; i < pc; ++i) sc[at + i] = k;
                    for (int i = 0; i < pc; ++i) be[at + i] = i;
                    std::copy(degrees.begin(), degrees.end(), an + at);
                    for (int i = 0; i < pc; ++i) ra[at + i] = value_at(values, i);
                    for (int i = 0; i < pc; ++i) {
                        xs[at + i] = as_written(p[2 * i], decimals);
                        ys[at + i] = as_written(p[2 * i + 1], decimals);
                    }
                    if (me != nullptr)
                        for (int i = 0; i < pc; ++i) {
                            const int16_t v = value_at(values, i);
                            me[at + i] = blank_none && is_no_return(v) ? NAN : v / unit;
                        }
                    continue;
                }
                for (int i = 0; i < pc; ++i) {
                    const int16_t v = value_at(values, i);
                    if (is_no_return(v)) continue;
                    sc[at] = k;
                    be[at] = i;
                    ra[at] = v;
                    an[at] = degrees[static_cast<size_t>(i)];
                    xs[at] = as_written(p[2 * i], decimals);
                    ys[at] = as_written(p[2 * i + 1], decimals);
                    if (me != nullptr) me[at] = v / unit;
                    ++at;
                }
            }
        };
        run_in_parallel(scans, threads, fill);
    }
    check_unchanged(*h);
    py::dict columns;
    columns["scan"] = scan;
    columns["beam"] = beam;
    columns["angle_deg"] = angle;
    columns["range"] = range;
    columns["x"] = x;
    columns["y"] = y;
    if (range_m) columns["range_m"] = *metres;
    return columns;
}

// The bytes of a listing of scans first .. last, as scanlist writes them.
py::bytes listing_of(const shared& h, const py::object& form_given, const py::object& first, const py::object& last) {
    const std::string form = text_of(form_given, "form");
    if (form != "pt" && form != "rng") throw py::value_error("form is pt or rng, not '" + form + "'");
    // scantool list's run: refused when it holds no scan.
    export_job job;
    job.scans = choice_of(first, last);
    check(job, *h, true);
    const api::scan_range r = range_of(job.scans);
    std::string text;
    api::outcome result;
    check_unchanged(*h);
    signal_watch signals(&h->changed);
    {
        mapped_reads::guard reading(*h);
        py::gil_scoped_release free;
        const api::sink into = [&](const char* data, size_t size) {
            if (!signals.keep_going()) return false;
            try {
                text.append(data, size);
            } catch (const std::bad_alloc&) {
                return false;  // nothing may be thrown through the core
            }
            return true;
        };
        result = h->rec.write_listing(form == "pt" ? api::listing_form::points : api::listing_form::ranges, into, r);
    }
    check_unchanged(*h);
    signals.raise_if_stopped();
    if (!result) throw std::bad_alloc();
    return bytes_of(text.data(), text.size());
}

// export()'s keywords and the settings they are.
struct export_keyword {
    const char* key;
    export_setting setting;
};
constexpr export_keyword export_keywords[] = {
    {"points", export_setting::points},       {"skip_zero", export_setting::skip_zero},
    {"skip_no_return", export_setting::skip_zero}, {"keep_zero", export_setting::keep_zero},
    {"keep_no_return", export_setting::keep_zero}, {"max_range", export_setting::max_range},
    {"no_return", export_setting::no_return}, {"frame", export_setting::frame},
    {"range_m", export_setting::range_m},     {"decimals", export_setting::decimals},
    {"rate", export_setting::rate},           {"start_time", export_setting::start_time},
    {"frame_id", export_setting::frame_id},   {"topic", export_setting::topic},
    {"compression", export_setting::compression}, {"compression_level", export_setting::compression_level},
};

// The export job of export()'s format, run and keywords (None: not
// given), checked against the recording as scantool export checks it.
export_job export_job_of(const held& h, const export_format& format, const py::object& first,
                         const py::object& last, const py::dict& options) {
    export_job job;
    job.format = &format;
    job.scans = choice_of(first, last);
    export_settings& s = job.settings;
    for (auto item : options) {
        const std::string key = py::str(item.first);
        const export_keyword* known = nullptr;
        for (const export_keyword& k : export_keywords)
            if (key == k.key) known = &k;
        if (known == nullptr) throw py::type_error("export() got an unexpected option '" + key + "'");
        const py::object value = py::reinterpret_borrow<py::object>(item.second);
        if (value.is_none()) continue;
        const char* name = known->key;
        switch (known->setting) {
            case export_setting::points: s.points = s.points || py::bool_(value); break;
            case export_setting::skip_zero: s.skip_zero = s.skip_zero || py::bool_(value); break;
            case export_setting::keep_zero: s.keep_zero = s.keep_zero || py::bool_(value); break;
            case export_setting::range_m: s.range_m = py::bool_(value); break;
            case export_setting::max_range: s.max_range = whole_of(value, name).value; break;
            case export_setting::decimals: s.decimals = whole_of(value, name).value; break;
            case export_setting::compression_level: s.compression_level = whole_of(value, name).value; break;
            case export_setting::no_return: s.no_return = no_return_named(value); break;
            case export_setting::frame: s.frame = frame_named(value); break;
            case export_setting::rate: s.rate = real_of(value, name); break;
            case export_setting::start_time: {
                // Seconds since the epoch: an int, or a str as --start-time takes it.
                if (!py::isinstance<py::str>(value) && (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())))
                    throw py::type_error("start_time is seconds since the epoch as an int or a decimal str, not " +
                                         type_name(value));
                const std::string text = py::isinstance<py::str>(value) ? value.cast<std::string>()
                                                                        : std::string(py::str(value));
                if (!parse_start_time(text, &s.start_time.emplace()))
                    throw py::value_error("start_time: " + tool::not_a_start_time(text));
                break;
            }
            case export_setting::frame_id: s.frame_id = text_of(value, name); break;
            case export_setting::topic: s.topic = text_of(value, name); break;
            case export_setting::compression: {
                const std::string text = text_of(value, name);
                const mcap::named_compression* method = mcap::find_compression(text);
                if (method == nullptr) throw py::value_error("compression: " + tool::unknown_compression(text));
                s.compression = method->method;
                break;
            }
            case export_setting::first:
            case export_setting::last: break;
        }
    }
    check(job, h, true);
    return job;
}

// The library's options of a checked job.
api::export_options api_options_of(const export_settings& s) {
    api::export_options o;
    o.points = s.points;
    o.skip_zero = s.skip_zero;
    o.keep_zero = s.keep_zero;
    o.range_m = s.range_m;
    o.beams_without_return = rule_of(s);
    o.points_frame = api_frame(s.frame.value_or(beam_frame::listing));
    o.decimals = static_cast<int>(s.decimals.value_or(0));
    o.rate = s.rate.value_or(o.rate);
    o.start_time = s.start_time.value_or(o.start_time);
    o.frame_id = s.frame_id.value_or(o.frame_id);
    o.topic = s.topic.value_or(o.topic);
    if (s.compression) o.compression = std::string(mcap::compression_word(*s.compression));
    o.compression_level = static_cast<int>(s.compression_level.value_or(0));
    return o;
}

const export_format& format_of(const py::object& format, const py::object& target) {
    if (!format.is_none()) {
        const std::string name = py::str(format);
        if (const export_format* f = find_export_format(name)) return *f;
        throw py::value_error("unknown format '" + name + "' (" + tool::formats_with(~0u) + ")");
    }
    if (py::isinstance<py::str>(target))
        if (const export_format* f = export_format_for_path(target.cast<std::string>())) return *f;
    throw py::value_error("cannot tell the format of the target from its name: give format= (" +
                          tool::formats_with(~0u) + ")");
}

[[noreturn]] void raise_output_failure(const api::outcome& result, const std::string& name) {
    if (result.code == api::error::no_memory) throw std::bad_alloc();
    const char* what = result.code == api::error::cannot_open_output ? "cannot create" : "cannot write";
    const std::string reason = std::string(what) + ": " + tool::error_text(result.system_error, "failed");
    if (result.system_error != 0) {
        py::object raised = py::reinterpret_borrow<py::object>(PyExc_OSError)(result.system_error, reason, name);
        raised.attr("reason") = reason;  // as scantool says it: "OUT: <reason>"
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
        throw py::error_already_set();
    }
    throw py::value_error(name + ": " + reason);
}

// Hands bytes to a binary file object's write() as Python's own buffered
// writer does. Each piece is bytes of its own, valid for as long as
// write() keeps it; a short count writes the rest again; None (a
// non-blocking stream that took nothing) or 0 waits until the stream
// takes more, on its fileno() where it has one. Called with the GIL.
struct stream_writer {
    py::object target;
    py::object write;
    signal_watch& signals;
    std::optional<py::error_already_set> failed;
    std::optional<int> fd;  // fileno(), -1 for none: asked when first needed

    bool put(const char* data, size_t size) {
        try {
            if (!signals.check()) return false;
            const py::bytes piece = bytes_of(data, size);
            py::object rest = piece;
            size_t done = 0;
            while (done < size) {
                const size_t wrote = write_some(rest, size - done);
                if (wrote == 0) {
                    wait();
                    if (!signals.check()) return false;
                    continue;
                }
                done += wrote;
                if (done < size) rest = py::memoryview(piece)[py::slice(static_cast<py::ssize_t>(done), static_cast<py::ssize_t>(size), 1)];
            }
            return true;
        } catch (py::error_already_set& e) {
            failed.emplace(std::move(e));
            return false;
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            failed.emplace();
            return false;
        }
    }

    // write(rest), `asked` bytes: what it took. A buffered stream that
    // could not take them all raises BlockingIOError with the count it took.
    size_t write_some(const py::object& rest, size_t asked) {
        try {
            return written(write(rest), asked);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_BlockingIOError)) throw;
            return written(e.value().attr("characters_written"), asked);
        }
    }

    // What write() said it wrote of `asked` bytes: None is 0; a count
    // that is no int, or one below 0 or above `asked`, is refused as
    // Python's io refuses it.
    static size_t written(const py::object& n, size_t asked) {
        if (n.is_none()) return 0;
        if (PyFloat_Check(n.ptr()) || !PyIndex_Check(n.ptr()))
            throw py::type_error("write() returned " + type_name(n) + ", not an int or None");
        const whole_number count = whole_of(n, "write()'s count");
        if (count.value < 0 || static_cast<unsigned long long>(count.value) > asked)
            throw py::value_error("write() returned " + count.text + " for " + std::to_string(asked) +
                                  " bytes (a count is 0 to the bytes given)");
        return static_cast<size_t>(count.value);
    }

    // Until the stream can take more: its descriptor polled for 100 ms at
    // a time, or a short sleep where it has none; without the GIL.
    void wait() {
        if (!fd) {
            fd = -1;
            try {
                const py::object n = target.attr("fileno")();
                if (PyIndex_Check(n.ptr())) fd = static_cast<int>(whole_of(n, "fileno()").value);
            } catch (py::error_already_set&) {
                // no descriptor (io.UnsupportedOperation, say): sleep instead
            }
        }
        const int descriptor = *fd;
        py::gil_scoped_release free;
        if (descriptor >= 0) {
            pollfd p{descriptor, POLLOUT, 0};
            if (::poll(&p, 1, 100) >= 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// Writes the export to a path (whole or not at all) or to a binary file
// object's write(); returns the format's name.
std::string export_to(const shared& h, const py::object& target, const py::object& format_name,
                      const py::object& first, const py::object& last, const py::dict& options) {
    const export_format& format = format_of(format_name, target);
    const export_job job = export_job_of(*h, format, first, last, options);
    const api::export_options o = api_options_of(job.settings);
    const api::scan_range run = range_of(job.scans);
    const std::string name(format.name);
    api::outcome result;
    check_unchanged(*h);
    signal_watch signals(&h->changed);
    if (py::isinstance<py::str>(target) || py::isinstance<py::bytes>(target)) {
        const std::string path = path_of(target);
        {
            mapped_reads::guard reading(*h);
            py::gil_scoped_release free;
            const std::function<bool()> keep_going = [&signals] { return signals.keep_going(); };
            result = api::recording_access::write_export(h->rec, name, path, run, o, keep_going);
        }
        check_unchanged(*h);
        signals.raise_if_stopped();
        if (result.code == api::error::output_is_input)
            throw py::value_error(path + ": is the input " + (h->path.empty() ? "-" : h->path) + "; nothing written");
        if (!result) raise_output_failure(result, path);
        return name;
    }
    stream_writer out{target, target.attr("write"), signals, std::nullopt, std::nullopt};
    {
        mapped_reads::guard reading(*h);
        py::gil_scoped_release free;
        const api::sink into = [&out](const char* data, size_t size) {
            py::gil_scoped_acquire hold;
            return out.put(data, size);
        };
        result = h->rec.write_export(name, into, run, o);
    }
    check_unchanged(*h);
    signals.raise_if_stopped();
    if (out.failed) throw std::move(*out.failed);
    if (!result) raise_output_failure(result, "<file object>");
    return name;
}

// Gives back the pages that scans first .. stop - 1 of a recording viewing
// its own mapping of a file wholly cover: they are read again from the
// file when next used, so views stay valid.
void release_pages(const held& h, int64_t first, int64_t stop) {
#if defined(MADV_DONTNEED)
    const scan_store& s = store_of(h);
    if (!h.own_mapping || first < 0 || stop > s.scan_count || first >= stop) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<uintptr_t>(s.scan_values(static_cast<int32_t>(first))) - record_prefix_size;
    const uintptr_t to = from + static_cast<uintptr_t>(stop - first) * s.record_size;
    const uintptr_t begin = (from + page - 1) / page * page, end = to / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
    (void)h, (void)first, (void)stop;
#endif
}

py::object info_of(const shared& h) {
    const std::string name = h->path.empty() ? "-" : h->path;
    check_unchanged(*h);
    std::string text;
    {
        mapped_reads::guard reading(*h);
        text = tool::info_json(name.c_str(), h->facts, store_of(*h));
    }
    check_unchanged(*h);
    return py::module_::import("json").attr("loads")(bytes_of(text.data(), text.size()));
}

}  // namespace

// The interpreter's main thread grows its stack on demand, and under an
// address-space limit a refused growth is a SIGSEGV, not a MemoryError.
// The deepest calls into the core (a block of a listing or an export
// formatted on the calling thread) take some 20 KiB more of it than the
// interpreter has mapped, so the stack they need is mapped at import,
// while there is room: only on the main thread (the others' stacks are
// mapped whole), and only where both limits leave room for it twice over,
// so the probe itself never faults.
constexpr size_t reserved_stack = size_t{256} << 10;

[[gnu::noinline]] void touch_stack() {
    volatile char area[reserved_stack];
    for (size_t i = 0; i < sizeof area; i += 4096) area[i] = 0;
}

void reserve_main_stack() {
    if (::getpid() != ::gettid()) return;
    rlimit stack{}, space{};
    if (::getrlimit(RLIMIT_STACK, &stack) != 0 || ::getrlimit(RLIMIT_AS, &space) != 0) return;
    if (stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur < 4 * reserved_stack) return;
    if (space.rlim_cur != RLIM_INFINITY) {
        unsigned long pages = 0;  // the address space in use, /proc/self/statm's first field
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr) return;
        const bool read = std::fscanf(statm, "%lu", &pages) == 1;
        std::fclose(statm);
        const auto used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        if (!read || used + 2 * reserved_stack > space.rlim_cur) return;
    }
    touch_stack();
}

void bind_formats(py::module_& m);  // formats.cpp

PYBIND11_MODULE(_core, m) {
    bind_formats(m);
    reserve_main_stack();
    m.doc() = "scanlist's core: loading, points, listings and exports (use the scanlist package)";
    mapped_reads::page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // pybind11 words an object it could not allocate as a RuntimeError:
    // Python's word for it is MemoryError.
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const std::runtime_error& e) {
            if (std::string_view(e.what()).rfind("Could not allocate", 0) != 0) throw;
            PyErr_SetString(PyExc_MemoryError, e.what());
        }
    });
    scan_file_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "scanlist.ScanFileError",
        "A scan file that cannot be used: str(e) is 'FILE: reason' and e.reason the reason,\n"
        "in scantool's words; e.filename is the path, or None for memory.",
        PyExc_ValueError, nullptr));
    m.attr("ScanFileError") = scan_file_error;

    py::class_<held, shared>(m, "Core", "One loaded recording (scanlist.Recording holds it).")
        .def_property_readonly("angular_range", [](const held& h) { return h.rec.angular_range(); })
        .def_property_readonly("angular_resolution", [](const held& h) { return h.rec.angular_resolution(); })
        .def_property_readonly("unit", [](const held& h) { return h.rec.unit(); })
        .def_property_readonly("point_count", [](const held& h) { return h.rec.beam_count(); })
        .def_property_readonly("scan_count", [](const held& h) { return h.rec.scan_count(); })
        .def_property_readonly("record_size", [](const held& h) { return h.rec.record_size(); })
        .def_property_readonly("trailing_bytes", [](const held& h) { return h.rec.trailing_bytes(); })
        .def_property_readonly("padded_scan", [](const held& h) { return h.rec.padded_scan(); })
        .def_property_readonly("file_size", [](const held& h) { return h.facts.file_size; })
        .def_property_readonly("path", [](const held& h) -> py::object {
            return h.path.empty() ? py::none() : py::cast(h.path);
        })
        .def_property_readonly("viewed", [](const held& h) { return h.buffer.has_value(); })
        .def("ranges", &ranges_of)
        .def("angles", &angles_of, py::arg("frame"), py::arg("degrees"))
        .def("points", &points_of, py::arg("first"), py::arg("last"), py::arg("frame"), py::arg("no_return"),
             py::arg("max_range"))
        .def("no_return", &mask_of, py::arg("max_range"))
        .def("long_form", &long_form, py::arg("first"), py::arg("last"), py::arg("frame"), py::arg("no_return"),
             py::arg("max_range"), py::arg("skip_no_return"), py::arg("decimals"), py::arg("range_m"))
        .def("listing", &listing_of, py::arg("form"), py::arg("first"), py::arg("last"))
        .def("export", &export_to, py::arg("target"), py::arg("format"), py::arg("first"), py::arg("last"),
             py::arg("options"))
        .def("info", &info_of)
        .def("release_pages", &release_pages, py::arg("first"), py::arg("stop"));

    m.def("open_path", &open_path, py::arg("path"), "Loads the scan file at path (bytes or str).");
    m.def("from_buffer", &from_buffer, py::arg("source"), py::arg("view"), py::arg("own_mapping") = false,
          py::arg("name") = std::string(),
          "Loads a scan file's bytes from any buffer (copied), or views them in place (view=True);\n"
          "name: the file they were read from, for messages.");
    m.def("examine", &examine_of, py::arg("header"), py::arg("file_size"), py::arg("name") = std::string(),
          "The facts of a view of a regular file from its 12-byte header and its size, by the loader's\n"
          "checks; raises as opening it would.");
    m.def("export_formats", [] {
        std::vector<std::string> names;
        for (const export_format& f : export_formats()) names.emplace_back(f.name);
        return names;
    });
    m.def("format_for_path", [](const std::string& path) -> py::object {
        const export_format* f = export_format_for_path(path);
        return f == nullptr ? py::none() : py::cast(std::string(f->name));
    });
}
