// Walks MCAP files with the tests' own reader (mcap_walker.h), for files
// written outside the unit tests (scripts/cross-compare.sh: the reference
// build's exports, which every other build's must equal):
//
//   mcap_walk FILE...
//
// Prints each file's messages, chunks and their compression, or the first
// problem found. Exit status 0 when every file is well formed, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "mcap_walker.h"

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        mcap_check::contents file;
        const std::string problem = in.bad() || !in.is_open() ? "cannot be read" : mcap_check::walk(bytes, file);
        if (!problem.empty()) {
            std::printf("%s: %s\n", argv[i], problem.c_str());
            status = 1;
            continue;
        }
        std::string methods;
        for (const std::string& m : std::set<std::string>(file.chunk_compressions.begin(),
                                                          file.chunk_compressions.end()))
            methods += (methods.empty() ? "" : ", ") + (m.empty() ? std::string("none") : m);
        std::string others;
        for (const auto& k : file.further) others += ", " + std::to_string(k.messages.size()) + " on " + k.topic;
        std::printf("%s: well formed, %zu messages in %zu chunks (%s)%s, library '%s'\n", argv[i],
                    file.messages.size(), file.chunk_compressions.size(), methods.c_str(), others.c_str(),
                    file.library.c_str());
    }
    return status;
}
