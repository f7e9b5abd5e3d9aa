// What the processor offers beyond the build's baseline, asked once.
#pragma once

namespace scanlist {

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SCANLIST_X86_DISPATCH 1
// Whether functions built with target("avx2") may run here.
inline bool cpu_has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

}  // namespace scanlist
