// scantool recover: its command line and its run.
#include <memory>

#include "output/output_file.h"
#include "report/recover_report.h"
#include "tool/run_support.h"
#include "tool/shared_options.h"

namespace scanlist::tool {

namespace {

// OUT for the first recording, OUT-2 (before the extension) for the second, ...
std::string nth_output(const std::string& out, size_t n) {
    if (n == 0) return out;
    const size_t slash = out.find_last_of("/\\");
    const size_t dot = out.rfind('.');
    // A dot counts as the start of an extension only in the last path part and not as the first
    // character after a slash. For n = 1, "a/out.bin" gives "a/out-2.bin", "a.d/out" gives
    // "a.d/out-2" and "a/.out" gives "a/.out-2".
    const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : out.size();
    return out.substr(0, at) + "-" + std::to_string(n + 1) + out.substr(at);
}

}  // namespace

int run_recover(tool_io& io, const std::string& input, const output_choice& output,
                const recover_choice& how) {
    // One input may yield several recordings, and standard output also carries the account at the
    // end.
    if (output.standard_output()) {
        io.say("recover writes files: -o OUT, not -o -");
        return exit_usage;
    }
    if (refuse_output_before_load(io, {input}, output)) return exit_failure;
    loaded_store in(io);
    if (!in.load(input.c_str())) return exit_failure;
    std::vector<unsigned char> bytes;
    // Recovery works on the raw bytes and not on the loaded store, so the file is read a second
    // time. The size seen by the load is what must arrive; a file that has become shorter since
    // then is refused.
    if (!read_whole(io, input.c_str(), in.facts.file_size, bytes)) {
        io.say("%s: changed while it was read; nothing written", input.c_str());
        return exit_failure;
    }
    const recovery r = recover_records(bytes, how.keep_zeroed);
    // Outputs may exist without a single kept record, so both are tested before anything is
    // written.
    if (r.outputs.empty() || r.kept_records == 0) {
        io.say("%s: no whole record could be recovered; nothing written", input.c_str());
        return exit_failure;
    }
    std::vector<std::string> names;
    for (size_t n = 0; n < r.outputs.size(); ++n) {
        names.push_back(nth_output(output.path, n));
        // The first name was checked before the load; the others are known only now. Checking them
        // in a loop of their own means that a clash on the third name stops the run before the
        // first is written.
        if (n > 0 && refuse_output_before_load(io, {input}, output_choice{names.back()})) return exit_failure;
    }
    for (size_t n = 0; n < r.outputs.size(); ++n) {
        const output_outcome written =
            write_whole_file(names[n].c_str(), r.outputs[n].data(), r.outputs[n].size(), io.fs());
        if (!written.ok()) {
            report_output_failure(io, output_choice{names[n]}, written);
            // Recordings written earlier in this loop stay on disk.
            return exit_failure;
        }
    }
    if (!how.report.empty()) {
        // Comes after the recordings, so a JSON account is written only once they are all in
        // place.
        const std::string json = recovery_json(input, names, r);
        const output_outcome written = write_whole_file(how.report.c_str(), json.data(), json.size(), io.fs());
        if (!written.ok()) {
            report_output_failure(io, output_choice{how.report}, written);
            return exit_failure;
        }
    }
    if (!write_standard_output(io, recovery_text(r))) return exit_failure;
    // Dropped bytes give a status of their own although all the writing succeeded, so a script can
    // tell a partial recovery from a complete one.
    return r.dropped_bytes > 0 ? exit_warnings : exit_success;
}

namespace {

struct recover_options {
    std::string input, output;
    recover_choice how;
};

}  // namespace

subcommand add_recover(CLI::App& app) {
    const auto o = std::make_shared<recover_options>();
    CLI::App* command = add_command(
        app, "recover",
        "write the whole records of a damaged scan file that can be trusted, with an account "
        "(exit 0: nothing dropped, 3: something dropped, 1: nothing recovered)");
    add_option(*command, "FILE", o->input, "scan file; - for standard input").required();
    add_output(*command, o->output, "recording to write (OUT-2, ... for joined recordings of other headers)",
               "OUT");
    add_option(*command, "--report", o->how.report, "the account as JSON in this file").type_name("FILE.json");
    add_flag(*command, "--keep-zeroed", o->how.keep_zeroed, "keep runs of zeroed records in place");
    // The shared pointer keeps the parsed options alive for this later run.
    return {command, [o](const run_context& ctx) {
                return run_guarded(ctx.io, "recover", [&] {
                    return run_recover(ctx.io, o->input, output_choice{o->output}, o->how);
                });
            }};
}

}  // namespace scanlist::tool
