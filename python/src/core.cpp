// scanlist._core: the C++ library (include/scanlist/scanlist.h) for Python.
// Loading, points and exports run without the GIL; the arrays it gives
// view the recording's store and keep it alive through their base. The
// words of failures are the library's, scantool's own, so Python raises
// what scantool would say.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "scanlist/scanlist.h"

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
    uint64_t file_size = 0;  // of the input, as the load found it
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
[[noreturn]] void raise_load_failure(const api::outcome& result, const std::string& path) {
    const std::string name = path.empty() ? "-" : path;
    const std::string reason = api::reason_of(result);
    const bool system_call = result.code == api::error::cannot_open || result.code == api::error::cannot_size ||
                             result.code == api::error::cannot_read;
    int error = result.system_error;
    // A directory that opens is refused as no regular file: name it as the system would.
    api::outcome directory;
    directory.code = api::error::cannot_open;
    directory.system_error = EISDIR;
    if (system_call && reason == api::reason_of(directory)) error = EISDIR;
    py::object raised;
    if (system_call && error != 0 && error != ENOMEM) {
        raised = py::reinterpret_borrow<py::object>(PyExc_OSError)(error, reason, name);
    } else if (result.code == api::error::no_memory || error == ENOMEM) {
        raised = py::reinterpret_borrow<py::object>(PyExc_MemoryError)(name + ": " + reason);
    } else {
        raised = scan_file_error(name + ": " + reason);
        raised.attr("filename") = path.empty() ? py::none() : py::cast(path);
    }
    raised.attr("reason") = reason;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
    throw py::error_already_set();
}

shared open_path(const py::object& given) {
    const std::string path = path_of(given);
    auto h = std::make_shared<held>();
    h->path = path;
    api::outcome result;
    {
        py::gil_scoped_release free;
        result = h->rec.open(path, {.strict = false});  // the package judges the header (strict=)
    }
    if (!result) raise_load_failure(result, h->path);
    h->file_size = result.file_size;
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
        result = view ? h->rec.view(bytes, {.strict = false}) : h->rec.load(bytes, {.strict = false});
    }
    check_unchanged(*h);
    if (!view) {
        h->buffer.reset();
        h->owner = py::none();
    }
    if (!result) raise_load_failure(result, h->path);
    h->file_size = bytes.size();
    return h;
}

// What a view of a regular file of `file_size` bytes would be, from its
// first 12 bytes alone, so a file can be read in windows without being
// mapped whole. Raises as a view of the whole file would.
py::dict examine_of(const py::bytes& header, uint64_t file_size, const std::string& name) {
    const std::string raw = header;
    if (raw.size() != 12) throw py::value_error("a header is 12 bytes");
    api::file_layout layout;
    const api::outcome result = api::recording::examine(
        std::as_bytes(std::span<const char>(raw.data(), raw.size())), file_size, layout);
    if (!result) raise_load_failure(result, name);
    py::dict facts;
    facts["angular_range"] = static_cast<double>(layout.angular_range);
    facts["angular_resolution"] = static_cast<double>(layout.angular_resolution);
    facts["unit"] = static_cast<double>(layout.unit);
    facts["point_count"] = layout.beam_count;
    facts["scan_count"] = layout.scan_count;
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

// A read-only array of the records in place, kept alive by `h`.
py::array read_only(const shared& h, py::dtype type, std::vector<py::ssize_t> shape,
                    std::vector<py::ssize_t> strides, const void* data) {
    py::array a(std::move(type), std::move(shape), std::move(strides), data, keeper(h));
    py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return a;
}

// All the scans' raw values in place: (scans, beams), read-only.
py::array ranges_of(const shared& h) {
    const api::recording& r = h->rec;
    const auto stride = static_cast<py::ssize_t>(r.record_size());
    const void* data = r.scan_count() > 0 ? r.ranges(0)->data() : nullptr;
    return read_only(h, py::dtype::of<int16_t>(),
                     {static_cast<py::ssize_t>(r.scan_count()), static_cast<py::ssize_t>(r.beam_count())},
                     {stride, static_cast<py::ssize_t>(2)}, data);
}

// Each scan's record prefix in place: (scans,) little-endian uint32,
// read-only (aligned as the records fall).
py::array prefixes_of(const shared& h) {
    const api::recording& r = h->rec;
    const void* data = r.scan_count() > 0 ? r.record_bytes().data() : nullptr;
    return read_only(h, py::dtype("<u4"), {static_cast<py::ssize_t>(r.scan_count())},
                     {static_cast<py::ssize_t>(r.record_size())}, data);
}

// --- The requests: Python's values as the library's request; the
// library checks them, and its refusals are raised in Python's words.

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

api::frame frame_named(const py::handle& value) {
    return word_of<api::frame>(value, "frame", {{"listing", api::frame::listing}, {"ros", api::frame::ros}});
}
api::kept_point no_return_named(const py::handle& value) {
    return word_of<api::kept_point>(value, "no_return", {{"nan", api::kept_point::nan}, {"zero", api::kept_point::zero}});
}

// Scans first .. last (None: the first, the last); a number past a scan
// number's range is the nearest of them, which the library refuses or
// clips as it would the number itself.
api::scan_range range_of(const py::object& first, const py::object& last) {
    const auto number = [](const py::object& given, const char* name) {
        return static_cast<int32_t>(std::clamp<int64_t>(whole_of(given, name).value, INT32_MIN, INT32_MAX));
    };
    api::scan_range r;
    if (!first.is_none()) r.first = number(first, "first");
    if (!last.is_none()) r.last = number(last, "last");
    return r;
}

// Raises a refusal of the library in Python's words: ValueError, or for a
// run that holds no scan ScanFileError, "FILE: reason" as scantool says it.
[[noreturn]] void refuse(const api::outcome& result, const held& h) {
    const std::string reason = api::reason_of(result, api::option_names::keywords);
    if (result.code != api::error::empty_run) throw py::value_error(reason);
    raise_scan_file_error(h.path, reason);
}

// A request's outcome: nothing for success, a refusal raised.
void check(const api::outcome& result, const held& h) {
    if (!result) refuse(result, h);
}

// The rule of no return of points(), no_return() and to_pandas().
api::no_return rule_of(const py::object& no_return, const py::object& max_range) {
    api::no_return rule;
    if (!no_return.is_none()) rule.kept_as = no_return_named(no_return);
    if (!max_range.is_none()) rule.max_range = whole_of(max_range, "max_range").value;
    return rule;
}

py::array_t<double> points_of(const shared& h, const py::object& first, const py::object& last,
                              const py::object& frame, const py::object& no_return,
                              const py::object& max_range) {
    const api::scan_range r = range_of(first, last);
    const api::frame in = frame.is_none() ? api::frame::listing : frame_named(frame);
    const api::no_return rule = rule_of(no_return, max_range);
    py::array_t<double> xy({static_cast<py::ssize_t>(h->rec.scans_in(r)), static_cast<py::ssize_t>(h->rec.beam_count()),
                            static_cast<py::ssize_t>(2)});
    double* out = xy.mutable_data();
    check_unchanged(*h);
    api::outcome result;
    {
        mapped_reads::guard reading(*h);
        py::gil_scoped_release free;
        result = h->rec.points({out, static_cast<size_t>(xy.size())}, r, in, rule);
    }
    check_unchanged(*h);
    check(result, *h);
    return xy;
}

py::array_t<bool> mask_of(const shared& h, const py::object& max_range) {
    const api::no_return rule = rule_of(py::none(), max_range);
    py::array_t<bool> mask({static_cast<py::ssize_t>(h->rec.scan_count()), static_cast<py::ssize_t>(h->rec.beam_count())});
    bool* out = mask.mutable_data();
    check_unchanged(*h);
    api::outcome result;
    {
        mapped_reads::guard reading(*h);
        py::gil_scoped_release free;
        result = h->rec.no_return_mask({out, static_cast<size_t>(mask.size())}, {}, rule);
    }
    check_unchanged(*h);
    check(result, *h);
    return mask;
}

py::array_t<double> angles_of(const shared& h, const py::object& frame, bool degrees) {
    const api::frame in = frame_named(frame);
    const int n = h->rec.beam_count();
    py::array_t<double> a(n);
    double* out = a.mutable_data();
    for (int i = 0; i < n; ++i) out[i] = *(degrees ? h->rec.beam_angle_degrees(i, in) : h->rec.beam_angle(i, in));
    return a;
}

// The bytes of a listing of scans first .. last, as scanlist writes them.
py::bytes listing_of(const shared& h, const py::object& form_given, const py::object& first, const py::object& last) {
    const std::string form = text_of(form_given, "form");
    if (form != "pt" && form != "rng") throw py::value_error("form is pt or rng, not '" + form + "'");
    const api::scan_range r = range_of(first, last);
    std::string text;
    api::outcome result;
    check_unchanged(*h);
    signal_watch signals(&h->changed);
    bool short_of_memory = false;
    {
        mapped_reads::guard reading(*h);
        py::gil_scoped_release free;
        const api::sink into = [&](const char* data, size_t size) {
            if (!signals.keep_going()) return false;
            try {
                text.append(data, size);
            } catch (const std::bad_alloc&) {
                short_of_memory = true;
                return false;  // nothing may be thrown through the core
            }
            return true;
        };
        result = h->rec.write_listing(form == "pt" ? api::listing_form::points : api::listing_form::ranges, into, r);
    }
    check_unchanged(*h);
    signals.raise_if_stopped();
    if (short_of_memory || result.code == api::error::no_memory || result.code == api::error::cannot_write_output)
        throw std::bad_alloc();
    check(result, *h);
    return bytes_of(text.data(), text.size());
}

// The value of an option of export_options' own kind (api field in
// scanlist/export_options.def), named `name` in messages.
void take(bool& flag, const py::handle& value, const char*, const held*) {
    flag = flag || py::bool_(py::reinterpret_borrow<py::object>(value));  // an alias may have set it
}
void take(std::optional<std::int64_t>& count, const py::handle& value, const char* name, const held*) {
    count = whole_of(value, name).value;
}
void take(std::optional<double>& real, const py::handle& value, const char* name, const held*) {
    real = real_of(value, name);
}
void take(std::optional<std::string>& text, const py::handle& value, const char* name, const held*) {
    text = text_of(value, name);
}
void take(std::optional<std::uint64_t>& start_time, const py::handle& value, const char*, const held* h) {
    // Seconds since the epoch: an int, or a str as --start-time takes it.
    if (!py::isinstance<py::str>(value) && (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())))
        throw py::type_error("start_time is seconds since the epoch as an int or a decimal str, not " +
                             type_name(value));
    const std::string text = py::isinstance<py::str>(value) ? value.cast<std::string>()
                                                            : std::string(py::str(value));
    const api::outcome parsed = api::parse_start_time(text, start_time.emplace());
    if (!parsed) {
        if (h != nullptr) refuse(parsed, *h);
        throw py::value_error(api::reason_of(parsed, api::option_names::keywords));
    }
}

// The library's options of the keywords (None: not given); `caller` names
// the function in the error for an unknown keyword. `h`: the recording
// whose refusals are raised (nullptr: none).
api::export_options export_options_of(const held* h, const py::dict& options, std::string_view unexpected) {
    api::export_options o;
    for (auto item : options) {
        const std::string key = py::str(item.first);
        const py::object value = py::reinterpret_borrow<py::object>(item.second);
        const char* name = nullptr;
        // The keywords of the table's own kinds.
#define SCANLIST_API_FIELD(id, keyword)                   \
    if (key == keyword) {                                 \
        name = keyword;                                   \
        if (!value.is_none()) take(o.id, value, name, h); \
    }
#include "scanlist/export_options.def"
#undef SCANLIST_API_FIELD
        if (name != nullptr) continue;
        // Those Python has words of its own for.
        const bool known = key == "skip_no_return" || key == "keep_no_return" || key == "max_range" ||
                           key == "no_return" || key == "frame" || key == "compression" ||
                           key == "laser_pose" || key == "tf" || key == "stamps";
        if (!known) throw py::type_error(std::string(unexpected) + " '" + key + "'");
        if (value.is_none()) continue;
        if (key == "skip_no_return") {
            take(o.skip_zero, value, "skip_zero", h);
        } else if (key == "keep_no_return") {
            take(o.keep_zero, value, "keep_zero", h);
        } else if (key == "max_range") {
            o.beams_without_return.max_range = whole_of(value, "max_range").value;
        } else if (key == "no_return") {
            o.beams_without_return.kept_as = no_return_named(value);
        } else if (key == "frame") {
            o.points_frame = frame_named(value);
        } else if (key == "compression") {
            o.compression = text_of(value, "compression");
        } else if (key == "laser_pose") {
            // x, y, z, roll, pitch, yaw: six numbers.
            const auto numbers = py::cast<std::vector<double>>(value);
            if (numbers.size() != 6)
                throw py::value_error("laser_pose: the laser pose is six finite numbers x,y,z,roll,pitch,yaw "
                                      "(metres, radians), e.g. 0.2,0,0.3,0,0,1.5708: '" +
                                      std::string(py::str(value)) + "'");
            std::copy(numbers.begin(), numbers.end(), o.laser_pose.emplace().begin());
        } else if (key == "tf") {
            o.tf = py::bool_(value);
        } else {
            // stamps: seconds since the epoch, one a scan of the run, to the nearest nanosecond.
            for (const double t : py::cast<std::vector<double>>(value)) {
                if (!(t >= 0 && t < 2147483648.0))
                    throw py::value_error("stamps: stamp " + std::to_string(o.stamps.size() + 1) +
                                          " is not seconds since the epoch a ROS 2 time holds");
                // The whole seconds apart: t * 1e9 would round to 256 ns at these times.
                const double whole = std::floor(t);
                o.stamps.push_back(static_cast<uint64_t>(whole) * 1000000000u +
                                   static_cast<uint64_t>(std::llround((t - whole) * 1e9)));
            }
        }
    }
    return o;
}

// The long form's columns, each of `rows` values, as the library names
// them for `options`: scantool's CSV's, as pandas reads them (an int64
// array for an integral column, else float64).
struct long_form_columns {
    std::vector<api::csv_column> columns;
    std::vector<py::array> arrays;
    std::vector<api::csv_column_span> spans;
    long_form_columns(const api::export_options& options, size_t rows)
        : columns(api::recording::csv_columns_of(options)) {
        const auto add = [&](auto zero) {
            py::array_t<decltype(zero)> a(static_cast<py::ssize_t>(rows));
            spans.emplace_back(std::span(a.mutable_data(), rows));
            arrays.push_back(std::move(a));
        };
        for (const api::csv_column& c : columns) c.integral ? add(int64_t{}) : add(0.0);
    }
    py::dict dict() const {
        py::dict result;
        for (size_t c = 0; c < columns.size(); ++c) result[py::str(columns[c].name)] = arrays[c];
        return result;
    }
};

// The long form of scans first .. last with the CSV export's options.
py::dict long_form(const shared& h, const py::object& first, const py::object& last, const py::dict& given) {
    const api::scan_range r = range_of(first, last);
    const api::export_options options =
        export_options_of(h.get(), given, "Recording.to_pandas() got an unexpected keyword argument");
    check_unchanged(*h);
    mapped_reads::guard reading(*h);
    size_t rows = 0;
    {
        py::gil_scoped_release free;
        rows = h->rec.csv_rows(r, options);
    }
    long_form_columns columns(options, rows);
    api::outcome result;
    {
        py::gil_scoped_release free;
        result = h->rec.fill_csv_columns(columns.spans, r, options);
    }
    check_unchanged(*h);
    check(result, *h);
    return columns.dict();
}

// The export formats' names, ", " between.
std::string format_names() {
    std::string names;
    for (std::string_view f : api::recording::export_formats()) names.append(names.empty() ? "" : ", ").append(f);
    return names;
}

// The format export() writes: the one named, else the one of the target's name.
std::string format_of(const py::object& format, const py::object& target) {
    if (!format.is_none()) {
        const std::string name = py::str(format);
        if (const auto f = api::recording::export_format_named(name)) return std::string(*f);
        throw py::value_error("unknown format '" + name + "' (" + format_names() + ")");
    }
    if (py::isinstance<py::str>(target))
        if (const auto f = api::recording::export_format_for_path(target.cast<std::string>())) return std::string(*f);
    throw py::value_error("cannot tell the format of the target from its name: give format= (" + format_names() + ")");
}

[[noreturn]] void raise_output_failure(const api::outcome& result, const std::string& name) {
    if (result.code == api::error::no_memory) throw std::bad_alloc();
    const std::string reason = api::reason_of(result);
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
    const std::string name = format_of(format_name, target);
    const api::export_options o = export_options_of(h.get(), options, "export() got an unexpected option");
    const api::scan_range run = range_of(first, last);
    // Refused as scantool export refuses it, before the target is touched.
    api::outcome result = h->rec.check_export(name, run, o);
    if (result.code == api::error::format_refuses) result.path.clear();  // "OUT: " is the caller's
    check(result, *h);
    check_unchanged(*h);
    signal_watch signals(&h->changed);
    if (py::isinstance<py::str>(target) || py::isinstance<py::bytes>(target)) {
        const std::string path = path_of(target);
        {
            mapped_reads::guard reading(*h);
            py::gil_scoped_release free;
            const std::function<bool()> keep_going = [&signals] { return signals.keep_going(); };
            result = h->rec.write_export(name, path, run, o, keep_going);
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
    if (!h.own_mapping || first < 0 || stop > h.rec.scan_count() || first >= stop) return;
    const std::span<const std::byte> records =
        h.rec.record_bytes({static_cast<int32_t>(first), static_cast<int32_t>(stop - 1)});
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<uintptr_t>(records.data());
    const uintptr_t to = from + records.size();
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
        text = h->rec.info_json(name);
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
    // The array's address escapes, or clang keeps only the bytes touched
    // and the frame shrinks to a few hundred bytes.
    __asm__ __volatile__("" : : "r"(area) : "memory");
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

void bind_integrity(py::module_& m);  // integrity.cpp
void bind_formats(py::module_& m);    // formats.cpp
void bind_writer(py::module_& m);     // writer.cpp

PYBIND11_MODULE(_core, m) {
    bind_integrity(m);
    bind_formats(m);
    bind_writer(m);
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
        .def_property_readonly("file_size", [](const held& h) { return h.file_size; })
        .def_property_readonly("path", [](const held& h) -> py::object {
            return h.path.empty() ? py::none() : py::cast(h.path);
        })
        .def_property_readonly("viewed", [](const held& h) { return h.buffer.has_value(); })
        .def("ranges", &ranges_of)
        .def("prefixes", &prefixes_of)
        .def("first_record", [](const held& h) {
            const std::span<const std::byte> first = h.rec.first_record();
            return py::bytes(reinterpret_cast<const char*>(first.data()), first.size());
        })
        .def("angles", &angles_of, py::arg("frame"), py::arg("degrees"))
        .def("points", &points_of, py::arg("first"), py::arg("last"), py::arg("frame"), py::arg("no_return"),
             py::arg("max_range"))
        .def("no_return", &mask_of, py::arg("max_range"))
        .def("long_form", &long_form, py::arg("first"), py::arg("last"), py::arg("options"))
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
        for (std::string_view f : api::recording::export_formats()) names.emplace_back(f);
        return names;
    });
    // The long form's empty columns for these options: to_pandas()'s names
    // and dtypes without a recording (dask's meta frame).
    m.def("long_form_meta", [](const py::dict& options) {
        return long_form_columns(export_options_of(nullptr, options, "Recording.to_pandas() got an unexpected keyword argument"), 0)
            .dict();
    }, py::arg("options"));
    m.def("format_for_path", [](const std::string& path) -> py::object {
        const std::optional<std::string_view> f = api::recording::export_format_for_path(path);
        return f ? py::cast(std::string(*f)) : py::none();
    });
}
