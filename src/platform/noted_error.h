// The error number of each thread's last failed file call, kept by the
// system file systems themselves at the moment of the failure, so that no
// caller has to recover it later (when another call may have changed it).
#pragma once

#include <cerrno>
#include <cstdint>
#include <type_traits>

// A thread_local had with the thread itself, not on its first use: in a
// module loaded at run time (the Python package) that first use may come
// when memory has run out, and glibc then ends the process.
#if defined(__ELF__)
#define SCANLIST_EAGER_TLS [[gnu::tls_model("initial-exec")]]
#else
#define SCANLIST_EAGER_TLS
#endif

namespace scanlist::platform {

// This thread's last noted error: an errno value, 0 when the system named
// no cause.
SCANLIST_EAGER_TLS inline thread_local int last_noted_error = 0;

template <class Result>
bool call_failed(Result result) {
    if constexpr (std::is_pointer_v<Result>) return result == nullptr;
    else if constexpr (std::is_same_v<Result, bool>) return !result;
    else return result < 0;
}

// `call` with the error number of a failure noted: the system's error state
// is cleared first (clear()), so what `current()` gives after a failure is
// that call's own.
template <auto call, void (*clear)(), int (*current)(), class... Args>
auto noted(void* context, Args... args) {
    clear();
    const auto result = call(context, args...);
    if (call_failed(result)) last_noted_error = current();
    return result;
}

inline int noted_error(void*) { return last_noted_error; }

}  // namespace scanlist::platform
