// What the package says of a file's integrity beyond loading it: whether
// its header is one a scanner could have written, and check's findings of
// its bytes. Only the public library.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "scanlist/scanlist.h"

namespace py = pybind11;

void bind_integrity(py::module_& m) {
    m.def(
        "header_problem",
        [](float angular_range, float angular_resolution, float unit) -> std::optional<std::string> {
            // Python's floats are doubles and arrive here narrowed to float, so the header is
            // judged on the values after that rounding.
            const scanlist::api::outcome result =
                scanlist::api::check_header(angular_range, angular_resolution, unit);
            // An outcome converts to true on success, so the test reads as "acceptable" and
            // becomes None; only a refusal has words to return.
            if (result) return std::nullopt;
            return scanlist::api::to_string(result);
        },
        py::arg("angular_range"), py::arg("angular_resolution"), py::arg("unit"),
        "Why a header is no scanner's (scantool's words), or None for one a scanner could have written.");
    m.def(
        "check_buffer",
        [](const py::buffer& source, int max_range, bool strict) {
            // The view holds the exporter's buffer until the lambda returns, which keeps data
            // valid while the GIL is released below.
            const py::buffer_info view = source.request();
            const auto* data = static_cast<const std::byte*>(view.ptr);
            // view.size counts elements, not bytes: a buffer of 1000 two-byte items gives 1000 * 2
            // = 2000.
            const auto size = static_cast<std::size_t>(view.size * view.itemsize);
            std::vector<scanlist::api::finding> found;
            {
                // The check works on raw memory and creates no Python object, so other threads may
                // run meanwhile. The inner block ends before the list is built, because that needs
                // the GIL again; found is declared outside so the results outlive it.
                py::gil_scoped_release unlocked;
                found = scanlist::api::check(std::span<const std::byte>(data, size), {max_range, strict});
            }
            py::list out;
            for (const scanlist::api::finding& f : found)
                out.append(py::make_tuple(f.level, f.kind, f.offset, f.scan, f.size, f.text));
            return out;
        },
        py::arg("source"), py::arg("max_range"), py::arg("strict"),
        "scantool check's findings of a scan file's bytes: (level, kind, offset, scan, size, text) tuples.");
}
