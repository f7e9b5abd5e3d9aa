// What the package says of a file's integrity beyond loading it: whether
// its header is one a scanner could have written. Only the public library.
#include <optional>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "scanlist/scanlist.h"

namespace py = pybind11;

void bind_integrity(py::module_& m) {
    m.def(
        "header_problem",
        [](float angular_range, float angular_resolution, float unit) -> std::optional<std::string> {
            const scanlist::api::outcome result =
                scanlist::api::check_header(angular_range, angular_resolution, unit);
            if (result) return std::nullopt;
            return scanlist::api::to_string(result);
        },
        py::arg("angular_range"), py::arg("angular_resolution"), py::arg("unit"),
        "Why a header is no scanner's (scantool's words), or None for one a scanner could have written.");
}
