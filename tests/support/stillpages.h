#pragma once

#include "support/roommember.h"

#include <QImage>
#include <QList>
#include <QSize>

namespace quorl::test {

// A still page of 11 px text, as a shared document shows it; each page number reads differently.
QImage textPage(QSize size, int page);

// How soon after a page appeared the partner's picture first matched it (SSIM of at least 0.95),
// -1 if it never did within 10 s, and the best likeness reached.
struct PageMatch
{
    qint64 time = -1;
    double best = 0;
};

// Has `sharer` share a page of text and then turn `pages` more pages, each shown for 10 s as a
// screen capture gives a still screen (at its first look after the page turned, then once a
// second), while `viewer` watches; a viewer who never gets the share sees no page.
QList<PageMatch> turnPages(RoomMember &sharer, const RoomMember &viewer, QSize size, int pages);

// What the matches come to: the pages matched, the longest wait (10 s for a page never matched)
// and the lowest best likeness.
struct PageFigures
{
    double matched = 0;
    double longest = 0;
    double worstLikeness = 0;
};
PageFigures pageFiguresOf(const QList<PageMatch> &matches);

} // namespace quorl::test
