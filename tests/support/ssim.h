#pragma once

#include <QImage>

namespace quorl::test {

// The structural similarity of two pictures' luma (1 for the same picture), as the mean over 8 × 8
// windows every 4 pixels with the usual constants. A picture of another size is scaled to the
// first one's first.
double ssim(const QImage &reference, const QImage &picture);

} // namespace quorl::test
