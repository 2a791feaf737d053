#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

// Tests that make allocations fail for real: the process's address space is limited to what it
// holds plus some headroom, so that an allocation larger than the headroom fails inside the code
// under test. Run them in a child process (a death test), never in the test process itself.
namespace addressspace {

// False under AddressSanitizer, which reserves terabytes of address space and aborts when it
// cannot map more: the limit cannot be set there.
constexpr bool CanBeLimited() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

// Limits this process's address space to what it maps now plus `headroom` bytes; false when the
// size cannot be read or the limit cannot be set.
inline bool Limit(std::size_t headroom) {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return false;
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    if (!read) return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
    limit.rlim_cur =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace addressspace
