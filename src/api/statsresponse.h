#pragma once

#include <QJsonObject>

namespace quorl {

// The answer of the helper statistics: how many helpers are available in the level window.
struct StatsResponse
{
    struct Window
    {
        double min = 0;
        double max = 0;

        static Window fromJson(const QJsonObject &object);
    };

    qint64 availableCountInWindow = 0;
    Window window;

    static StatsResponse fromJson(const QJsonObject &object);
};

} // namespace quorl
