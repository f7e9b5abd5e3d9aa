#include "report/scan_report.h"
#include "tool/run_support.h"

namespace scanlist::tool {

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
            if (read_whole(io, path.c_str(), input.facts.file_size, bytes)) damage = find_damage(bytes);
            findings = findings_of(input.facts, input.store, how.request, &damage);
        }
        else
            findings.push_back(unusable_finding(input.reason));
        settle(findings, how.request);
        const int verdict = check_status(findings);
        // The worst is the status: a FAIL over a WARN over none.
        if (verdict == exit_failure || (verdict == exit_warnings && status == exit_success))
            status = verdict;
        if (how.quiet) continue;
        text += how.json ? check_json(path, findings) : check_line(printable_name(path), findings);
    }
    if (!how.quiet && !write_standard_output(io, text)) return exit_failure;
    return status;
}

}  // namespace scanlist::tool
