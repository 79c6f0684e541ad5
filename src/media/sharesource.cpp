#include "media/sharesource.h"

#include <QHashFunctions>

namespace quorl {

QString ShareSource::displayName(qsizetype place)
{
    return QStringLiteral("Display %1").arg(place);
}

size_t qHash(const ShareSource &source, size_t seed) noexcept
{
    return qHash(source.id, seed);
}

size_t qHash(const ShareSource::Kind &kind, size_t seed) noexcept
{
    const bool isDisplay = std::holds_alternative<ScreenDisplay>(kind);
    const quint32 id
        = isDisplay ? std::get<ScreenDisplay>(kind).id : std::get<ScreenWindow>(kind).id;
    return qHashMulti(seed, isDisplay, id);
}

} // namespace quorl
