/* Linked into the wheel's module only (scripts/wheel.sh). The static
 * libstdc++ of Debian 12's compiler was built against glibc 2.36 and
 * refers to two symbols that glibc 2.31 lacks; defined here, hidden, its
 * references bind to these instead of staying undefined until import. */
#include <stdint.h>
#include <sys/random.h>

/* glibc 2.32's flag that no second thread exists: never claimed, so
 * libstdc++ keeps its atomic reference counts. */
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

/* glibc 2.36's, for std::random_device: the kernel's random bytes. */
__attribute__((visibility("hidden"))) uint32_t arc4random(void) {
    uint32_t value = 0;
    while (getrandom(&value, sizeof value, 0) != (ssize_t)sizeof value) {
    }
    return value;
}
