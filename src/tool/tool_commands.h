// scantool's subcommands as whole runs over the core: load with a reason
// for every failure, choose the run of scans (with scanlist's clip
// message; a run that holds no scan fails), write the output whole or not
// at all, report. Every message goes through the tool_io as
// "scantool: ..."; each returns the exit status. The command line
// (src/tool) parses the arguments into these.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "export/conversion.h"
#include "export/export_check.h"
#include "export/export_format.h"
#if SCANLIST_HAVE_HTML
#include "export/html_view.h"
#endif
#include "output/output_file.h"
#include "report/check_report.h"
#include "report/scan_choice.h"
#include "tool/tool_io.h"

namespace scanlist::tool {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;   // an input cannot be used or an output written
constexpr int exit_usage = 2;     // the command line is wrong
constexpr int exit_warnings = 3;  // check: a file loads, with warnings


// -o OUT; "-" is standard output.
struct output_choice {
    std::string path;
    bool standard_output() const { return path == "-"; }
    // How messages name it.
    const char* name() const { return standard_output() ? "standard output" : path.c_str(); }
};

// True when the choice holds a scan of the store; otherwise says so, as
// "scantool: INPUT: <empty_selection_reason>", and is false: a run with
// nothing in it writes nothing and fails.
bool holds_a_scan(tool_io& io, const std::string& input, const scan_store& store,
                  scan_choice choice);

// The run of the choice, clipped to the store's scans, after scanlist's clip
// message when it reaches outside them.
clipped_run choose(tool_io& io, const scan_store& store, scan_choice choice);

// True, after saying why, when the output is to be refused before its
// input is loaded: "OUT: cannot create: File name too long" for a name
// longer than its file system takes, and "OUT: is the input IN; nothing
// written" when it is one of the inputs ("-": standard input) by
// identity: the same path, any spelling of it, a symlink or a hard link
// to it. Standard output is left to the output's own checks.
bool refuse_output_before_load(tool_io& io, const std::vector<std::string>& inputs,
                               const output_choice& output);

// "OUT: cannot create|cannot write|cannot open: <the system's reason>".
void report_output_failure(tool_io& io, const output_choice& output,
                           const output_outcome& failure);

// Why a load of `path` (`loaded`: whether the loader took it) gives no
// store scantool works on, in its words; empty when it does. With
// `recordings_only` (a conversion without --force), a header no scanner
// has is refused too (scan/plausible_header.h).
std::string unusable_load_reason(bool loaded, const scan_file_facts& facts, const char* path,
                                 bool recordings_only = false);

// Says "scantool: <what>: not enough memory"; returns exit_failure.
int not_enough_memory(tool_io& io, const char* what);

// Runs subcommand `name` by `run()`: the one place a memory shortage
// anywhere in a subcommand is caught, said as not_enough_memory(io, name).
template <class Run>
int run_guarded(tool_io& io, const char* name, const Run& run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        return not_enough_memory(io, name);
    }
}

// What list and view take as export takes its job's force and strict:
// convert a header no scanner has; exit 3 after a warning.
struct input_rules {
    bool force = false;
    bool strict = false;
};

// One conversion of an input into an output, as list, export and view
// make it: the input loaded (or, where the writer can, written while it
// loads), the run against the recording (a run of no scan fails, a run
// reaching outside it is limited with scanlist's message), the
// subcommand's own rules, the output opened, written whole or not at all,
// the progress line, and after it what check finds in the input. Each
// subcommand gives only the parts that are its own.
struct conversion {
    scan_choice choice{};
    bool progress = false;  // the line may be shown
    input_rules rules{};
    int32_t max_range = 0;  // the input's ranges judged with it; 0: none
    bool keep_first_record = false;  // record 0 loaded too: a scan file written back
    // After the clip message: exit_success, or the status once it has
    // said why the run cannot be written so (export: a scan the format
    // cannot stamp). Empty: every run can.
    std::function<int(tool_io& io, const scan_store& store, clipped_run run)> accepts;
    // What is written (export/conversion.h).
    conversion_writer writer;
    // An output that is not one file (a rosbag2 folder): written by this
    // instead of `writer`, its failures said; the exit status. Nothing
    // goes beside it.
    std::function<int(tool_io& io, const scan_store& store, clipped_run run)> write_instead;
    // Once the output is in place: what goes beside it (the viewer
    // settings); false after saying what failed.
    std::function<bool(tool_io& io)> beside;
};

// The whole conversion of `input` into `output`: its exit status.
int convert(tool_io& io, const std::string& input, const output_choice& output, const conversion& c);
// convert's way once its input is loaded into `store` (findings not yet
// said: conversion_status follows it).
int convert_loaded(tool_io& io, const std::string& input, const output_choice& output,
                   const conversion& c, const scan_store& store);

int run_info(tool_io& io, const std::vector<std::string>& files, bool json);
// check's way of saying: the findings' request, and one JSON object a
// file (--json) or nothing at all (-q: the status alone).
struct check_choice {
    check_request request{};
    bool json = false;
    bool quiet = false;
};
int run_check(tool_io& io, const std::vector<std::string>& files, const check_choice& how = {});
// The export of a job check_export has passed without a recording (its
// format known); the rules of the run against the input are checked here.
int run_export(tool_io& io, const std::string& input, const output_choice& output,
               const export_job& job, bool progress);
// The status of a conversion of `input` that ended with `status`: after
// one that succeeded, says what check finds in the input, one line each
// ("scantool: IN: warning: TEXT" for a WARN, "scantool: IN: note: TEXT"
// for a NOTE, not the header --force took; the ranges judged with
// `max_range`, 0 for none), and is exit_warnings for one said under
// `strict`. A failed conversion says its failure alone.
int conversion_status(tool_io& io, int status, const std::string& input,
                      const scan_file_facts& facts, const scan_store& store, int32_t max_range,
                      bool strict);
// The same with the input's findings found before (input_findings), so
// that finding them can overlap the output's last writes.
std::vector<check_finding> input_findings(tool_io& io, const scan_file_facts& facts,
                                          const scan_store& store, int32_t max_range);
int conversion_status(tool_io& io, int status, const std::string& input,
                      const std::vector<check_finding>& findings, bool strict);

int run_list(tool_io& io, const std::string& input, const output_choice& output, bool points,
             scan_choice scans, bool progress, input_rules rules = {});
int run_view(tool_io& io, const std::string& input, const output_choice& output,
             scan_choice scans, no_return_rule no_return = no_return_rule{}, input_rules rules = {});
#if SCANLIST_HAVE_HTML
// view as an HTML page that plays the run (export/html_view.h), with the
// progress line when `progress`.
int run_html_view(tool_io& io, const std::string& input, const output_choice& output,
                  scan_choice scans, const html_view_request& request, bool progress = false,
                  input_rules rules = {});
#endif

// recover: the records of `input` it can trust into `output` (and
// OUTPUT-2, ... for joined recordings of other headers), the account on
// standard output and with `report` as JSON there; 0 when nothing was
// dropped, 3 when something was, 1 when nothing could be recovered.
struct recover_choice {
    std::string report;  // --report FILE.json; empty: none
    bool keep_zeroed = false;
};
int run_recover(tool_io& io, const std::string& input, const output_choice& output,
                const recover_choice& how);

// Writes `text` to standard output; false after reporting the failure.
bool write_standard_output(tool_io& io, const std::string& text);

}  // namespace scanlist::tool
