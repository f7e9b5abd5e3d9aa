// write_floor: the least any converter has to do, for comparison.
//
//   write_floor IN OUT BYTES [overlapped]
//
// Reads IN whole into a freshly allocated zero-filled block (as the
// converter must hold every scan before it lists any), then creates OUT and
// writes BYTES bytes of listing-like text from a prepared buffer in 1 MiB
// writes, closes it and frees the block. BYTES 0 still creates OUT: the
// reading alone, as a load without a listing does it.
//
// With `overlapped`, the tighter floor: IN is read on one thread while
// this one writes OUT, a fresh file whose room for the BYTES was set aside
// first (fallocate, where the file system can), so the time is about the
// longer of the two rather than their sum.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t chunk_size = size_t{1} << 20;
constexpr size_t max_read = size_t{1} << 30;

int fail(const char* what, const char* path) {
    std::fprintf(stderr, "write_floor: %s %s: %s\n", what, path, std::strerror(errno));
    return 1;
}

// Reads `path` whole into a fresh block, kept in *block; 0 or fail()'s 1.
int read_whole(const char* path, unsigned char** block) {
    int in = ::open(path, O_RDONLY);
    if (in < 0) return fail("cannot open", path);
    struct stat info;
    if (::fstat(in, &info) != 0) return fail("cannot stat", path);
    const auto size = static_cast<size_t>(info.st_size);
    // The kernel copies from the page cache markedly slower into some
    // misalignments of the destination (calloc's 16 bytes past a page, on
    // some machines), so the block is read at its first 64-byte boundary:
    // the floor must be the fastest way, not an unlucky one.
    *block = static_cast<unsigned char*>(std::calloc(size + 64, 1));
    if (*block == nullptr) return fail("cannot allocate for", path);
    unsigned char* data = *block + (64 - reinterpret_cast<uintptr_t>(*block) % 64) % 64;
    for (size_t done = 0; done < size;) {
        size_t want = size - done < max_read ? size - done : max_read;
        ssize_t got = ::read(in, data + done, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("cannot read", path);
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    ::close(in);
    return 0;
}

// Creates `path` and writes `bytes` of text into it in 1 MiB writes, its
// room set aside first when `reserve`; 0 or fail()'s 1.
int write_text(const char* path, unsigned long long bytes, bool reserve) {
    // Text like the listing's, so nothing about the bytes is special.
    alignas(4096) static char chunk[chunk_size];
    static const char item[] = "(1.234,-5.678),";
    const size_t used = bytes < chunk_size ? static_cast<size_t>(bytes) : chunk_size;
    for (size_t i = 0; i < used; ++i) chunk[i] = item[i % (sizeof item - 1)];

    int out = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) return fail("cannot create", path);
#if defined(__linux__)
    // As a converter's temporary output does; a file system that cannot
    // is written without.
    if (reserve && bytes > 0) (void)::fallocate(out, 0, 0, static_cast<off_t>(bytes));
#else
    (void)reserve;
#endif
    for (unsigned long long left = bytes; left > 0;) {
        size_t want = left < chunk_size ? static_cast<size_t>(left) : chunk_size;
        ssize_t put = ::write(out, chunk, want);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return fail("cannot write", path);
        left -= static_cast<unsigned long long>(put);
    }
    if (::close(out) != 0) return fail("cannot close", path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool overlapped = argc == 5 && std::strcmp(argv[4], "overlapped") == 0;
    if (argc != 4 && !overlapped) {
        std::fprintf(stderr, "usage: write_floor IN OUT BYTES [overlapped]\n");
        return 2;
    }
    const char* in_path = argv[1];
    const char* out_path = argv[2];
    const unsigned long long bytes = std::strtoull(argv[3], nullptr, 10);

    unsigned char* block = nullptr;
    int status = 0;
    if (overlapped) {
        int read_status = 0;
        std::thread reader([&] { read_status = read_whole(in_path, &block); });
        status = write_text(out_path, bytes, true);
        reader.join();
        status = status != 0 ? status : read_status;
    } else {
        status = read_whole(in_path, &block);
        if (status == 0) status = write_text(out_path, bytes, false);
    }
    std::free(block);
    return status;
}
