// How many threads the parallel paths of the core use: one setting for
// all of them (the listings, the exports written in blocks, the MCAP
// chunks), and the cores the process may run on.
#pragma once

namespace scanlist {

// The most threads any one parallel run may use, the calling one
// included: what the fixed arrays of a pipeline hold.
inline constexpr unsigned max_threads = 64;

// The cores this process may run on (fewer than the machine's under
// taskset or a container's CPU set); at least 1.
unsigned usable_cores();

// The one thread setting: every parallel run uses this many threads, the
// calling one included (at most max_threads, and never more than it has
// blocks to share). 0, the default, lets each path choose by the cores.
// The bytes written never depend on it.
void set_thread_limit(unsigned threads);
unsigned thread_limit();

// The threads for a run whose own choice is one per core up to
// `own_most`: the setting where one is made, else min(usable_cores(),
// own_most); always 1..max_threads.
unsigned threads_for_run(unsigned own_most);

}  // namespace scanlist
