#include "ssim.h"

#include <vector>

namespace quorl::test {

namespace {

std::vector<double> lumaOf(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<double> luma(size_t(grey.width()) * size_t(grey.height()));
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            luma[size_t(y) * size_t(grey.width()) + size_t(x)] = row[x];
    }
    return luma;
}

} // namespace

double ssim(const QImage &reference, const QImage &picture)
{
    if (reference.isNull() || picture.isNull())
        return 0;
    const QImage fitted = picture.size() == reference.size()
        ? picture
        : picture.scaled(reference.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const std::vector<double> a = lumaOf(reference);
    const std::vector<double> b = lumaOf(fitted);
    const int width = reference.width();
    const int height = reference.height();
    constexpr int window = 8;
    constexpr int step = 4;
    constexpr double c1 = (0.01 * 255) * (0.01 * 255);
    constexpr double c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    int windows = 0;
    for (int top = 0; top + window <= height; top += step) {
        for (int left = 0; left + window <= width; left += step) {
            double sumA = 0, sumB = 0, sumAA = 0, sumBB = 0, sumAB = 0;
            for (int y = top; y < top + window; ++y) {
                for (int x = left; x < left + window; ++x) {
                    const size_t i = size_t(y) * size_t(width) + size_t(x);
                    sumA += a[i];
                    sumB += b[i];
                    sumAA += a[i] * a[i];
                    sumBB += b[i] * b[i];
                    sumAB += a[i] * b[i];
                }
            }
            constexpr double n = window * window;
            const double meanA = sumA / n;
            const double meanB = sumB / n;
            const double varA = sumAA / n - meanA * meanA;
            const double varB = sumBB / n - meanB * meanB;
            const double covariance = sumAB / n - meanA * meanB;
            total += ((2 * meanA * meanB + c1) * (2 * covariance + c2))
                / ((meanA * meanA + meanB * meanB + c1) * (varA + varB + c2));
            ++windows;
        }
    }
    return windows > 0 ? total / windows : 0;
}

} // namespace quorl::test
