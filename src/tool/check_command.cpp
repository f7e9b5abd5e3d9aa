// scantool check: its command line and its run.
#include <memory>

#include "report/scan_report.h"
#include "tool/run_support.h"
#include "tool/shared_options.h"

namespace scanlist::tool {

// Checks each file in turn, gathers the result lines in one string and folds the verdicts into a
// single exit status. A file that cannot be loaded gets one finding and the loop goes on.
int run_check(tool_io& io, const std::vector<std::string>& files, const check_choice& how) {
    std::string text;
    int status = exit_success;
    for (const std::string& path : files) {
        loaded_store input(io);
        // The verdict is the result: it goes to standard output only.
        std::vector<check_finding> findings;
        std::vector<unsigned char> bytes;
        if (input.load(path.c_str(), false)) {
            damage_report damage;
            // If this read fails, damage keeps its default value and the findings still come from
            // the loaded store.
            if (read_whole(io, path.c_str(), input.facts.file_size, bytes)) damage = find_damage(bytes);
            findings = findings_of(input.facts, input.store, how.request, &damage);
        }
        else
            findings.push_back(unusable_finding(input.reason));
        // Comes before check_status, so the verdict and the printed text both rest on the settled
        // findings, an unusable file's included.
        settle(findings, how.request);
        // The statuses are not ordered by number (FAIL is 1, WARN is 3), so a plain maximum would
        // be wrong: verdicts 3, 1, 3 give 3, 1, 1.
        const int verdict = check_status(findings);
        // The worst is the status: a FAIL over a WARN over none.
        if (verdict == exit_failure || (verdict == exit_warnings && status == exit_success))
            status = verdict;
        // Skips only the text; the verdict is already in status.
        if (how.quiet) continue;
        text += how.json ? check_json(path, findings) : check_line(printable_name(path), findings);
    }
    // A failed write overrides even a clean status.
    if (!how.quiet && !write_standard_output(io, text)) return exit_failure;
    return status;
}

namespace {

// max_range stays text until the run, where empty means not given.
struct check_options {
    std::vector<std::string> files;
    std::string max_range;
    check_choice how;
};

}  // namespace

subcommand add_check(CLI::App& app) {
    // Shared because the parser fills these fields after add_check has returned, and the
    // callback's copy keeps them alive until the run.
    const auto o = std::make_shared<check_options>();
    CLI::App* command = add_command(
        app, "check",
        "say OK, or FAIL, WARN and NOTE findings, for each file (exit 1 on a FAIL, else 3 on a WARN, "
        "else 0)");
    add_files(*command, o->files, "scan files");
    add_option(*command, "--max-range", o->max_range,
               "raw values at least R (1 to 32767) count as no return, like 0")
        .check(max_range_problem, "raw range value")
        .type_name("R");
    add_flag(*command, "--json", o->how.json, "one JSON object per file per line, with every finding");
    add_flag(*command, "--strict", o->how.request.strict, "a NOTE is a WARN (exit 3)");
    add_quiet(*command, o->how.quiet, "print nothing: the exit status says it");
    return {command, [o](const run_context& ctx) {
                return run_guarded(ctx.io, "check", [&] {
                    check_choice how = o->how;
                    if (!o->max_range.empty()) how.request.max_range = whole_number_of(o->max_range);
                    return run_check(ctx.io, o->files, how);
                });
            }};
}

}  // namespace scanlist::tool
