#pragma once

#include <QString>

namespace quorl::test {

// How many GStreamer elements made by one factory ("vp8enc") exist in this process right now,
// whoever made them and whatever pipeline holds them. Counting starts with the first call for a
// factory; elements made before it are not seen.
class LiveElements
{
public:
    // Starts counting; call before the elements of interest are made.
    static void watch(const QString &factory);
    static int count(const QString &factory);
};

} // namespace quorl::test
