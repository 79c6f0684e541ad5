#pragma once

#include <QFile>

#include <cstddef>

#include <malloc.h>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
// The sanitizer's runtime has it; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// How much memory this process uses, for tests and measurements.
namespace quorl::test::MemoryUse {

// Resident memory, freed-but-kept pages included.
inline qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Bytes allocated and not yet freed. Unlike resident memory this ignores what the allocator
// keeps after a free, such as the address sanitizer's quarantine of freed blocks.
inline qint64 liveHeapBytes()
{
#ifdef __SANITIZE_ADDRESS__
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

} // namespace quorl::test::MemoryUse
