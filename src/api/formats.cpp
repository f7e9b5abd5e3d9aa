// The library's format descriptions: the core's format tables
// (export/export_format.h), with the options named as Python names them.
#include "scanlist/formats.h"

#include "export/export_check.h"
#include "export/export_format.h"

namespace scanlist::api {

// Joins two tables into one list, the export formats first and the other commands' formats after
// them, each in its table's order.
std::vector<format_description> format_descriptions() {
    std::vector<format_description> all;
    for (const export_format& f : export_formats()) {
        format_description d;
        d.name = f.name;
        d.command = "export";
        d.extensions = {f.extension};
        d.signatures.assign(f.signatures.begin(), f.signatures.end());
        d.description = f.description;
        // Tries each setting by number up to compression_level, so options come out in the enum's
        // order. A setting added after compression_level would not be listed until this bound is
        // moved.
        for (int k = 0; k <= static_cast<int>(export_setting::compression_level); ++k)
            if (takes(f, static_cast<export_setting>(k)))
                d.options.push_back(facts_of(static_cast<export_setting>(k)).keyword);
        for (const compression_facts& c : f.compressions)
            d.compressions.push_back({c.name, c.lowest, c.highest, c.standard});
        // options is a set of flag bits, so the text bit is masked out and compared with 0.
        d.text = (f.options & format_is_text) != 0;
        all.push_back(std::move(d));
    }
    for (const output_format& f : output_formats()) {
        if (f.command.empty()) continue;  // another build's
        format_description d;
        d.name = f.name;
        d.command = f.command;
        d.extensions.assign(f.extensions.begin(), f.extensions.end());
        // These formats have a single signature, wrapped in a list to match the export formats.
        // Their options and compressions stay empty.
        d.signatures = {f.signature};
        d.description = f.description;
        d.text = true;
        all.push_back(std::move(d));
    }
    return all;
}

}  // namespace scanlist::api
