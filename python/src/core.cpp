// scanlist._core: the C++ library (include/scanlist/scanlist.h) for Python.
// Loading, points and exports run without the GIL; the arrays it gives
// view the recording's store and keep it alive through their base. The
// words of failures are scantool's own (report/scan_report.h), so Python
// raises what scantool would say.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "api/recording_access.h"
#include "export/export_format.h"
#if SCANLIST_HAVE_MCAP
#include "export/mcap_export.h"
#endif
#include "listing/number_format.h"
#include "platform/thread_limit.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"
#include "scanlist/scanlist.h"
#include "report/option_rules.h"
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
    ~held() {
        rec = api::recording();  // before the bytes it may view
    }
};
using shared = std::shared_ptr<held>;

py::object scan_file_error;

const scan_store& store_of(const held& h) { return *api::recording_access::store(h.rec); }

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

shared open_path(const std::string& path) {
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
        py::gil_scoped_release free;
        result = view ? api::recording_access::view(h->rec, bytes, h->facts)
                      : api::recording_access::load(h->rec, bytes, h->facts);
    }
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

api::frame frame_named(const std::string& name) {
    if (name == "listing") return api::frame::listing;
    if (name == "ros") return api::frame::ros;
    throw py::value_error("frame is listing or ros, not '" + name + "'");
}

int max_range_of(const py::object& max_range) {
    if (max_range.is_none()) return 0;
    const long value = max_range.cast<long>();
    if (value < 1 || value > 32767)
        throw py::value_error("max_range is 1 to 32767 (a raw range value), not " + std::to_string(value));
    return static_cast<int>(value);
}

api::no_return rule_of(const std::string& no_return, const py::object& max_range) {
    if (no_return != "nan" && no_return != "zero")
        throw py::value_error("no_return is nan or zero, not '" + no_return + "'");
    return api::no_return{max_range_of(max_range), no_return == "zero"};
}

// scans first .. last (None: the first, the last) as the api's range; a
// negative number is refused, as scantool's --from and --to refuse one.
api::scan_range range_of(const py::object& first, const py::object& last) {
    api::scan_range r;
    for (auto [given, into] : {std::pair{&first, &r.first}, std::pair{&last, &r.last}}) {
        if (given->is_none()) continue;
        const long long v = given->cast<long long>();
        if (v < 0) throw py::value_error("scan numbers are 0 or more, not " + std::to_string(v));
        *into = static_cast<int32_t>(std::min<long long>(v, INT32_MAX));
    }
    return r;
}

int64_t scans_in(const scan_store& s, api::scan_range r) {
    return clip_scan_run(scan_run{r.first, r.last}, s).count();
}

py::array_t<double> points_of(const shared& h, const py::object& first, const py::object& last,
                              const std::string& frame, const std::string& no_return,
                              const py::object& max_range) {
    const scan_store& s = store_of(*h);
    const api::scan_range r = range_of(first, last);
    const api::frame in = frame_named(frame);
    const api::no_return rule = rule_of(no_return, max_range);
    py::array_t<double> xy({static_cast<py::ssize_t>(scans_in(s, r)), static_cast<py::ssize_t>(s.point_count),
                            static_cast<py::ssize_t>(2)});
    double* out = xy.mutable_data();
    {
        py::gil_scoped_release free;
        h->rec.points(out, r, in, rule);
    }
    return xy;
}

py::array_t<bool> mask_of(const shared& h, const py::object& max_range) {
    const scan_store& s = store_of(*h);
    const api::no_return rule{max_range_of(max_range), false};
    py::array_t<bool> mask({static_cast<py::ssize_t>(s.scan_count), static_cast<py::ssize_t>(s.point_count)});
    bool* out = mask.mutable_data();
    {
        py::gil_scoped_release free;
        h->rec.no_return_mask(out, {}, rule);
    }
    return mask;
}

py::array_t<double> angles_of(const shared& h, const std::string& frame, bool degrees) {
    const api::frame in = frame_named(frame);
    const int n = h->rec.beam_count();
    py::array_t<double> a(n);
    double* out = a.mutable_data();
    for (int i = 0; i < n; ++i) out[i] = degrees ? h->rec.beam_angle_degrees(i, in) : h->rec.beam_angle(i, in);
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
            pool.emplace_back(work, pool.size() + 1, handed, end);
        } catch (...) {
            break;  // no thread, or no memory for one: the rest on this thread
        }
        handed = end;
    }
    work(0, 0, std::min(piece, count));
    if (handed < count) work(0, handed, count);
    for (std::thread& t : pool) t.join();
}

// The long form's columns: scantool's CSV, values as pandas reads them.
py::dict long_form(const shared& h, const py::object& first, const py::object& last,
                   const std::string& frame, const std::string& no_return, const py::object& max_range,
                   bool skip_no_return, const py::object& decimals_given, bool range_m) {
    const scan_store& s = store_of(*h);
    const api::scan_range r = range_of(first, last);
    const api::frame in = frame_named(frame);
    const api::no_return rule = rule_of(no_return, max_range);
    int decimals = 3;
    if (!decimals_given.is_none()) {
        decimals = decimals_given.cast<int>();
        if (decimals < 1 || decimals > 17) throw py::value_error("decimals is 1 to 17, not " + std::to_string(decimals));
    }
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
        for (int i = 0; i < pc; ++i) degrees[static_cast<size_t>(i)] = h->rec.beam_angle_degrees(i, in);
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
                h->rec.points(xy, {scan_number, scan_number}, in, rule);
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
py::bytes listing_of(const shared& h, const std::string& form, const py::object& first, const py::object& last) {
    if (form != "pt" && form != "rng") throw py::value_error("form is pt or rng, not '" + form + "'");
    const api::scan_range r = range_of(first, last);
    std::string text;
    api::outcome result;
    {
        py::gil_scoped_release free;
        const api::sink into = [&text](const char* data, size_t size) {
            text.append(data, size);
            return true;
        };
        result = h->rec.write_listing(form == "pt" ? api::listing_form::points : api::listing_form::ranges, into, r);
    }
    if (!result) throw std::bad_alloc();
    return py::bytes(text);
}

// The names of the formats that take `option`, as scantool's usage says.
std::string formats_with(unsigned option) {
    std::string names;
    for (const export_format& f : export_formats())
        if ((f.options & option) != 0) names.append(names.empty() ? "" : ", ").append(f.name);
    return names;
}

struct export_setting {
    const char* key;
    unsigned option;
    const char* flag;
};
constexpr export_setting export_settings[] = {
    {"points", option_points, "--points"},
    {"skip_zero", option_zero, "--skip-zero"},
    {"skip_no_return", option_zero, "--skip-zero"},
    {"keep_zero", option_zero, "--keep-zero"},
    {"keep_no_return", option_zero, "--keep-zero"},
    {"max_range", option_max_range, "--max-range"},
    {"no_return", option_points_of, "--no-return"},
    {"frame", option_points_of, "--frame"},
    {"range_m", option_range_m, "--range-m"},
    {"decimals", option_decimals, "--decimals"},
    {"rate", option_mcap, "--rate"},
    {"start_time", option_mcap, "--start-time"},
    {"frame_id", option_mcap, "--frame-id"},
    {"topic", option_mcap, "--topic"},
    {"compression", option_mcap, "--compression"},
    {"compression_level", option_mcap, "--compression-level"},
};

[[noreturn]] void usage(const std::string& text) { throw py::value_error(text); }

bool truth(const py::dict& options, const char* key) {
    return options.contains(key) && py::bool_(options[key]);
}

// The export options scantool export would take for `format`, refused in
// its words where it would refuse them.
api::export_options options_of(const export_format& format, const py::dict& options) {
    for (auto item : options) {
        const std::string key = py::str(item.first);
        const export_setting* known = nullptr;
        for (const export_setting& s : export_settings)
            if (key == s.key) known = &s;
        if (known == nullptr) throw py::type_error("export() got an unexpected option '" + key + "'");
        if (item.second.is_none()) continue;
        if ((format.options & known->option) == 0)
            usage(std::string(known->flag) + " does not apply to " + std::string(format.name) + " (only to " +
                  formats_with(known->option) + ")");
    }
    auto given = [&](const char* key) { return options.contains(key) && !options[key].is_none(); };
    api::export_options o;
    o.points = truth(options, "points");
    o.skip_zero = truth(options, "skip_zero") || truth(options, "skip_no_return");
    o.keep_zero = truth(options, "keep_zero") || truth(options, "keep_no_return");
    if (o.skip_zero && o.keep_zero) usage("--skip-zero excludes --keep-zero");
    o.range_m = truth(options, "range_m");
    if (given("max_range")) o.beams_without_return.max_range = max_range_of(options["max_range"]);
    std::string no_return = given("no_return") ? py::str(options["no_return"]).cast<std::string>() : "";
    if (!no_return.empty()) o.beams_without_return = rule_of(no_return, given("max_range") ? py::object(options["max_range"]) : py::none());
    if (given("frame")) o.points_frame = frame_named(py::str(options["frame"]));
    if (given("decimals")) {
        const long d = options["decimals"].cast<long>();
        if (d < 1 || d > 17) usage("--decimals: number of decimals " + std::to_string(d) + " is out of range (1 to 17)");
        o.decimals = static_cast<int>(d);
    }
    if ((format.options & option_points) != 0 && !o.points) {
        if (given("frame")) usage("--frame applies to npy only with --points");
        if (no_return == "nan")
            usage("--no-return nan applies to npy only with --points (its raw ranges are integers and write no "
                  "return as 0)");
    }
#if SCANLIST_HAVE_MCAP
    if (given("rate")) {
        const double rate = options["rate"].cast<double>();
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, rate);
        const std::string problem = tool::rate_problem(std::string_view(text, static_cast<size_t>(end.ptr - text)));
        if (!problem.empty()) usage("--rate: " + problem);
        o.rate = rate;
    }
    if (given("start_time")) {
        const py::object t = options["start_time"];
        std::string text = py::isinstance<py::str>(t) ? t.cast<std::string>() : py::str(py::int_(t)).cast<std::string>();
        if (!py::isinstance<py::str>(t) && !py::isinstance<py::int_>(t))
            throw py::type_error("start_time is seconds since the epoch as an int or a decimal str");
        if (!parse_start_time(text, &o.start_time)) usage("--start-time: not a time in seconds since the epoch: '" + text + "'");
    }
    if (given("frame_id")) {
        o.frame_id = py::str(options["frame_id"]);
        const std::string problem = tool::frame_id_problem(o.frame_id);
        if (!problem.empty()) usage("--frame-id: " + problem);
    }
    if (given("topic")) {
        o.topic = py::str(options["topic"]);
        const std::string problem = tool::topic_problem(o.topic);
        if (!problem.empty()) usage("--topic: " + problem);
    }
    mcap::compression method = export_request{}.compression;
    if (given("compression")) {
        o.compression = py::str(options["compression"]);
        const mcap::named_compression* named = mcap::find_compression(o.compression);
        if (named == nullptr) usage("--compression: compression is none, zstd or lz4, not '" + o.compression + "'");
        method = named->method;
    }
    if (given("compression_level")) {
        const long level = options["compression_level"].cast<long>();
        const mcap::level_range levels = mcap::compression_levels(method);
        const std::string name(mcap::compression_name(method));
        if (method == mcap::compression::none)
            usage("--compression-level does not apply to --compression none (only to zstd and lz4)");
        if (level < levels.lowest || level > levels.highest)
            usage("--compression-level: " + name + " levels are " + std::to_string(levels.lowest) + " to " +
                  std::to_string(levels.highest) + ", not " + std::to_string(level));
        o.compression_level = static_cast<int>(level);
    }
#endif
    return o;
}

const export_format& format_of(const py::object& format, const py::object& target) {
    if (!format.is_none()) {
        const std::string name = py::str(format);
        if (const export_format* f = find_export_format(name)) return *f;
        throw py::value_error("unknown format '" + name + "' (" + formats_with(~0u) + ")");
    }
    if (py::isinstance<py::str>(target))
        if (const export_format* f = export_format_for_path(target.cast<std::string>())) return *f;
    throw py::value_error("cannot tell the format of the target from its name: give format= (" +
                          formats_with(~0u) + ")");
}

// scantool export's run: scans first .. last, refused when it holds none.
api::scan_range export_run(const held& h, const py::object& first, const py::object& last) {
    const scan_store& s = store_of(h);
    tool::scan_choice choice;
    choice.has_from = !first.is_none();
    choice.has_to = !last.is_none();
    const api::scan_range asked = range_of(first, last);
    choice.from = asked.first;
    choice.to = asked.last;
    const scan_run numbers = tool::scan_numbers_of(choice, s.scan_count);
    const scan_run run = resolve_scan_run(numbers.first, numbers.last, s.scan_count);
    if (clip_scan_run(run, s).count() == 0) {
        py::object raised = scan_file_error((h.path.empty() ? "-" : h.path) + ": " +
                                            tool::empty_selection_reason(choice, s.scan_count));
        raised.attr("reason") = tool::empty_selection_reason(choice, s.scan_count);
        raised.attr("filename") = h.path.empty() ? py::none() : py::cast(h.path);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
        throw py::error_already_set();
    }
    return {run.first, run.last};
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

// Writes the export to a path (whole or not at all) or to a binary file
// object's write(); returns the format's name.
std::string export_to(const shared& h, const py::object& target, const py::object& format_name,
                      const py::object& first, const py::object& last, const py::dict& options) {
    const export_format& format = format_of(format_name, target);
    const api::export_options o = options_of(format, options);
    const api::scan_range run = export_run(*h, first, last);
    const std::string name(format.name);
    api::outcome result;
    if (py::isinstance<py::str>(target) || py::isinstance<py::bytes>(target)) {
        const std::string path = target.cast<std::string>();
        {
            py::gil_scoped_release free;
            result = h->rec.write_export(name, path, run, o);
        }
        if (result.code == api::error::format_refuses) usage(path + ": this run cannot be written as " + name);
        if (!result) raise_output_failure(result, path);
        return name;
    }
    py::object write = target.attr("write");
    std::optional<py::error_already_set> failed;
    {
        py::gil_scoped_release free;
        const api::sink into = [&](const char* data, size_t size) {
            py::gil_scoped_acquire hold;
            try {
                py::object view = py::memoryview::from_memory(data, static_cast<py::ssize_t>(size));
                size_t done = 0;
                while (done < size) {
                    py::object n = write(view[py::slice(static_cast<py::ssize_t>(done), static_cast<py::ssize_t>(size), 1)]);
                    const size_t wrote = n.is_none() ? size - done : n.cast<size_t>();
                    if (wrote == 0) return false;
                    done += wrote;
                }
                return true;
            } catch (py::error_already_set& e) {
                failed.emplace(std::move(e));
                return false;
            }
        };
        result = h->rec.write_export(name, into, run, o);
    }
    if (failed) throw std::move(*failed);
    if (result.code == api::error::format_refuses) usage("this run cannot be written as " + name);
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
    const std::string text = tool::info_json(name.c_str(), h->facts, store_of(*h));
    return py::module_::import("json").attr("loads")(py::bytes(text));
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

PYBIND11_MODULE(_core, m) {
    reserve_main_stack();
    m.doc() = "scanlist's core: loading, points, listings and exports (use the scanlist package)";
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
