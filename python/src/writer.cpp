// Writing a recording from arrays: the library's write_recording, to a
// path or as bytes (for a file object). The package checks the arrays'
// shapes and types first, in its own words; the library refuses what
// still does not fit. Only the public library.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "scanlist/scanlist.h"

namespace py = pybind11;
namespace api = scanlist::api;

namespace {

using ranges_array = py::array_t<std::int16_t, py::array::c_style>;
using prefixes_array = py::array_t<std::uint32_t, py::array::c_style>;

// Fills a recording_data that owns nothing: its spans point into ranges, prefixes and first_bytes,
// so all three must outlive the write. first only tells whether a record was given; its content is
// read from first_bytes, the caller's own copy.
api::recording_data data_of(float angular_range, float angular_resolution, float unit, const ranges_array& ranges,
                            const std::optional<prefixes_array>& prefixes, const std::optional<py::bytes>& first,
                            std::string_view first_bytes) {
    api::recording_data data;
    data.angular_range = angular_range;
    data.angular_resolution = angular_resolution;
    data.unit = unit;
    // size() is the element count over all dimensions, so 100 scans of 181 beams pass as 18100
    // values; c_style makes them lie scan after scan.
    data.ranges = {ranges.data(), static_cast<std::size_t>(ranges.size())};
    // None leaves the span empty, which the library takes as "no prefixes given" and does not
    // compare with the scan count.
    if (prefixes) data.prefixes = {prefixes->data(), static_cast<std::size_t>(prefixes->size())};
    if (first) data.first_record = std::as_bytes(std::span<const char>(first_bytes.data(), first_bytes.size()));
    return data;
}

// A refusal as ValueError in the library's words; a failed write as
// OSError with its errno and the path.
[[noreturn]] void raise_failure(const api::outcome& result, const std::string& path) {
    // pybind11 turns bad_alloc into Python's MemoryError.
    if (result.code == api::error::no_memory) throw std::bad_alloc();
    const bool io = result.code == api::error::cannot_open_output || result.code == api::error::cannot_write_output;
    // Without an error number there is nothing to build an OSError from, so such a failure falls
    // through to the ValueError below.
    if (io && result.system_error != 0) {
        // The reason leaves the path out because OSError takes it as an argument of its own and
        // would otherwise show it twice.
        const std::string reason = api::reason_of(result, api::option_names::keywords);
        // Calling OSError with an errno lets Python choose the subclass: ENOENT gives a
        // FileNotFoundError. The error is therefore set with the type of the created object, not
        // with PyExc_OSError.
        py::object raised = py::reinterpret_borrow<py::object>(PyExc_OSError)(result.system_error, reason, path);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
        throw py::error_already_set();
    }
    throw py::value_error(api::to_string(result, api::option_names::keywords));
}

}  // namespace

void bind_writer(py::module_& m) {
    m.def(
        "header_beams",
        [](float angular_range, float angular_resolution, float unit, bool strict) {
            unsigned char header[12];
            // Packs the three floats at offsets 0, 4 and 8, in the order the header is read.
            for (int k = 0; const float v : {angular_range, angular_resolution, unit})
                std::memcpy(header + 4 * k++, &v, 4);
            api::file_layout layout;
            // The file size is given as 12, the header alone, so only the layout's beam_count is
            // of use here.
            api::outcome result = api::recording::examine(std::as_bytes(std::span(header)), 12, layout);
            if (!result)
                throw py::value_error("angular_range and angular_resolution: " + api::to_string(result));
            if (!strict) return layout.beam_count;
            // "not a scan file: unit 0 is not above 0": the reason names the value.
            std::string reason = api::to_string(api::check_header(angular_range, angular_resolution, unit));
            // Cuts through the first ": ". In the example above the colon is at index 15, so 17
            // characters go. A plausible header yields an empty string, which has no colon and
            // passes the next test.
            if (const std::size_t colon = reason.find(": "); colon != std::string::npos) reason.erase(0, colon + 2);
            if (!reason.empty()) throw py::value_error("a header no scanner has: " + reason);
            return layout.beam_count;
        },
        py::arg("angular_range"), py::arg("angular_resolution"), py::arg("unit"), py::arg("strict"),
        "The beams a scan of this header (ValueError for a header that gives none, or with strict one no scanner has).");
    m.def(
        "write_recording",
        [](const std::string& path, float angular_range, float angular_resolution, float unit,
           const ranges_array& ranges, const std::optional<prefixes_array>& prefixes,
           const std::optional<py::bytes>& first_record) {
            // Copied while the GIL is held; the string must live to the end of the call, since
            // data points into it.
            const std::string first = first_record ? std::string(*first_record) : std::string();
            const api::recording_data data =
                data_of(angular_range, angular_resolution, unit, ranges, prefixes, first_record, first);
            api::outcome result;
            {
                // The write needs only the arrays' memory, which the arguments keep alive. The
                // failure is raised after this block because building a Python exception needs the
                // GIL.
                py::gil_scoped_release unlocked;
                result = api::write_recording(path, data);
            }
            if (!result) raise_failure(result, path);
        },
        py::arg("path"), py::arg("angular_range"), py::arg("angular_resolution"), py::arg("unit"),
        py::arg("ranges"), py::arg("prefixes"), py::arg("first_record"),
        "Writes a scan file at path, whole or not at all.");
    m.def(
        "recording_bytes",
        [](float angular_range, float angular_resolution, float unit, const ranges_array& ranges,
           const std::optional<prefixes_array>& prefixes, const std::optional<py::bytes>& first_record) {
            const std::string first = first_record ? std::string(*first_record) : std::string();
            const api::recording_data data =
                data_of(angular_range, angular_resolution, unit, ranges, prefixes, first_record, first);
            std::string bytes;
            // Collects the output piece by piece in order; returning true tells the library that
            // the piece was taken.
            const api::sink into = [&bytes](const char* at, std::size_t size) {
                bytes.append(at, size);
                return true;
            };
            const api::outcome result = api::write_recording(into, data);
            // There is no file to name, so the empty path keeps a name out of the message.
            if (!result) raise_failure(result, {});
            // Copies the collected string, so for a moment the whole file is in memory twice.
            return py::bytes(bytes);
        },
        py::arg("angular_range"), py::arg("angular_resolution"), py::arg("unit"), py::arg("ranges"),
        py::arg("prefixes"), py::arg("first_record"), "The bytes of a scan file, for a file object.");
}
