#pragma once

#include <chrono>

#include <sys/resource.h>

namespace quorl::test {

// The processor time this process has used so far, all threads, user and system.
inline std::chrono::microseconds processCpuTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval &t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

} // namespace quorl::test
