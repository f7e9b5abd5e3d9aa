// scantool's export of a format that can write while its input still loads
// (export_format::write_arriving): the output is staged beside its target,
// the writer starts as soon as the loader has the slots and reads each scan
// once it has arrived, and the output is put in place after the load, with
// the messages in the order of a load followed by the export. Otherwise
// the bytes and the messages are those of run_export's plain way.
#pragma once

#include <string>

#include "export/export_check.h"
#include "tool/tool_commands.h"
#include "tool/tool_io.h"

namespace scanlist::tool {

// The export's exit status; or -1 when it is to be made the plain way, with
// nothing reported and nothing left behind: standard output, an input read
// whole before it loads (a pipe: no size in advance), a file of a format
// scantool writes, no staged output, no thread, a load that failed (its
// reason is the plain way's to tell), a run the format refuses. A file that
// shrank while it was read is reported here (exit_failure): loaded again it
// would seem whole.
int export_while_loading(tool_io& io, const std::string& input, const output_choice& output,
                         const export_job& job, bool progress);

}  // namespace scanlist::tool
