/*
 * Carries out one export of one input by turning an export_job into the conversion that convert()
 * runs. run_export fills in the plain settings and the writer, then attaches callbacks for what
 * differs between formats. On a fully loaded store, convert_loaded calls accepts first, then
 * either write_instead or the writer, and calls beside only after the writer has succeeded. The
 * callbacks return an exit status or a success flag, having reported any failure themselves.
 */
#include "export/export_support.h"
#if SCANLIST_HAVE_MCAP
#include "export/ros_layouts.h"
#include "export/rosbag2_folder.h"
#endif
#include "output/output_file.h"
#include "report/export_words.h"
#include "report/scan_report.h"
#include "tool/run_support.h"
#include "tool/shared_options.h"

namespace scanlist::tool {

namespace {

#if SCANLIST_HAVE_MCAP
// A rosbag2 bag: the folder, whole or not at all.
int export_folder(tool_io& io, const output_choice& output, const scan_store& store,
                  clipped_run scans, const export_request& request) {
    const folder_outcome done = write_rosbag2_folder(output.path, store, scans, request, io.fs());
    switch (done.step) {
        case folder_step::none: return exit_success;
        case folder_step::no_name:
            io.say("%s: names no folder for a rosbag2 bag; nothing written", output.name());
            break;
        case folder_step::exists:
            io.say("%s: already exists: a rosbag2 bag is written as a new folder; nothing written",
                   output.name());
            break;
        case folder_step::create:
        case folder_step::place:
            io.say("%s: cannot create: %s", output.name(), error_text(done.error, "failed").c_str());
            break;
        // The failure belongs to one file of the bag, so the message names done.path and not the
        // folder the user gave.
        case folder_step::file: report_output_failure(io, output_choice{done.path}, done.file); break;
        case folder_step::no_memory: return not_enough_memory(io, output.name());
    }
    return exit_failure;
}
#endif

// With request.layouts, the viewer settings beside the output just
// written (export/ros_layouts.h); false after reporting a failure.
bool write_layouts(tool_io& io, const output_choice& output, const export_format& format,
                   const export_request& request) {
#if SCANLIST_HAVE_MCAP
    // The layouts are named after the output's path, which standard output does not have.
    if (!request.layouts || output.standard_output()) return true;
    // Both texts are built before the first is written. If the second write fails, the first
    // layout and the export stay on disk, yet the run ends with exit_failure.
    for (const auto& [suffix, text] : {std::pair{".rviz", rviz_layout(request)},
                                       std::pair{".foxglove.json", foxglove_layout(request)}}) {
        const output_choice layout{layout_path(output.path, format.extension, suffix)};
        const output_outcome outcome =
            write_whole_file(layout.path.c_str(), text.data(), text.size(), io.fs());
        if (!outcome.ok()) {
            report_output_failure(io, layout, outcome);
            return false;
        }
    }
#else
    (void)io, (void)output, (void)format, (void)request;
#endif
    return true;
}

}  // namespace

int run_export(tool_io& io, const std::string& input, const output_choice& output,
               const export_job& job, bool progress) {
    conversion c;
    c.choice = job.scans;
    c.progress = progress;
    c.rules = {job.force, job.strict};
    c.keep_first_record = (job.format->options & format_is_recording) != 0;
    // Without --max-range this is 0.
    c.max_range = static_cast<int32_t>(job.settings.max_range.value_or(0));
    // The rest of the core's rules against the recording: a scan the format
    // cannot write names the output; stamps of the wrong count are the
    // command line's fault.
    c.accepts = [&](tool_io& each, const scan_store& store, clipped_run) {
        // The command line already checked the job without a scan count; this check adds the count
        // of the whole recording, not of the chosen run. It comes before the output is opened, so
        // a refusal here writes nothing.
        const export_problem problem = check_export(job, store.scan_count);
        if (!problem) return exit_success;
        if (problem.code == export_problem_code::stamps_count)
            return usage_error(each, problem_text(problem, flag_of), "export");
        each.say("%s: %s", output.name(), problem_text(problem, flag_of).c_str());
        return exit_failure;
    };
    c.writer = export_writer(job, io.fs());
    const export_request request = request_of(job);
#if SCANLIST_HAVE_MCAP
    // An empty extension marks a format written as a folder. convert_loaded returns this
    // callback's status directly, so neither the writer nor beside runs after it.
    if (job.format->extension.empty())
        c.write_instead = [&](tool_io& each, const scan_store& store, clipped_run scans) {
            return export_folder(each, output, store, scans, request);
        };
#endif
    c.beside = [&](tool_io& each) { return write_layouts(each, output, *job.format, request); };
    // The callbacks hold references to job, output and request, which works because convert()
    // finishes with them before this function returns.
    return convert(io, input, output, c);
}

}  // namespace scanlist::tool
