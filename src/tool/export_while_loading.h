// scantool's conversion whose writer can write while its input still loads
// (conversion_writer::may_write_arriving; an export format's write_arriving):
// the output is staged beside its target,
// the writer starts as soon as the loader has the slots and reads each scan
// once it has arrived, and the output is put in place after the load, with
// the messages in the order of a load followed by the export. Otherwise
// the bytes and the messages are those of convert's plain way.
#pragma once

#include <string>

#include "tool/tool_commands.h"
#include "tool/tool_io.h"

namespace scanlist::tool {

// The conversion's exit status; or -1 when it is to be made the plain way, with
// nothing reported and nothing left behind: standard output, an input read
// whole before it loads (a pipe: no size in advance), no staged output.
// Where the load was made but the export could not follow it (a file of a
// format scantool writes, no thread, a run the format refuses, a load that
// failed), the rest is made from that load as the plain way would: a file
// that shrank while it was read, loaded again, would seem whole, and
// standard input has moved on.
int convert_while_loading(tool_io& io, const std::string& input, const output_choice& output,
                          const conversion& c);

}  // namespace scanlist::tool
