// scanlist._core.format_descriptions(): the formats this build writes, with
// their facts, from the public library's format table.
#include <pybind11/pybind11.h>

#include <string>

#include "scanlist/formats.h"

namespace py = pybind11;

namespace {

// Each view is passed with its length because a string_view need not end in a NUL. py::str decodes
// the characters as UTF-8, and an empty vector gives an empty list, not None.
py::list strings(const std::vector<std::string_view>& views) {
    py::list list;
    for (std::string_view v : views) list.append(py::str(v.data(), v.size()));
    return list;
}

}  // namespace

void bind_formats(py::module_& m) {
    m.def(
        "format_descriptions",
        [] {
            // Built anew on each call, so a Python caller may change the list or its dicts without
            // affecting a later call.
            py::list all;
            for (const scanlist::api::format_description& f : scanlist::api::format_descriptions()) {
                py::dict d;
                d["name"] = py::str(f.name.data(), f.name.size());
                d["command"] = py::str(f.command.data(), f.command.size());
                d["extensions"] = strings(f.extensions);
                py::list signatures;
                // Signatures go out as bytes, not str: a file's leading bytes need not be valid
                // UTF-8, and decoding them could raise. The explicit size keeps any NUL inside a
                // signature.
                for (std::string_view s : f.signatures) signatures.append(py::bytes(s.data(), s.size()));
                d["signatures"] = signatures;
                d["description"] = py::str(f.description.data(), f.description.size());
                d["options"] = strings(f.options);
                py::dict compressions;
                // Keyed by method name, so a format with no compression methods gets an empty dict
                // and callers can test membership without a None check.
                for (const scanlist::api::compression_method& c : f.compressions)
                    compressions[py::str(c.name.data(), c.name.size())] =
                        py::make_tuple(c.lowest, c.highest, c.standard);
                d["compressions"] = compressions;
                d["text"] = f.text;
                all.append(d);
            }
            return all;
        },
        "Every format this build writes and its facts: name, command (export, list, view),\n"
        "extensions, signatures (bytes), description, options, compressions\n"
        "({method: (lowest, highest, standard level)}) and text.");
}
