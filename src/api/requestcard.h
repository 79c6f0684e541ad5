#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorl {

// A help request offered to this member as a helper.
struct RequestCard
{
    struct Seeker
    {
        QString firstName;
        qint64 level = 0;
        std::optional<QString> photoUrl;
        qint64 tier = 0;

        static Seeker fromJson(const QJsonObject &object);
        bool operator==(const Seeker &) const = default;
    };

    QString requestId;
    Seeker seeker;
    QStringList tags;
    QString descriptionPreview;
    std::optional<QString> screenshotSummary;
    qint64 estimatedMinutes = 0;
    qint64 rate = 0;
    qint64 estimatedCredits = 0;
    // Kept as sent; expiry() reads it.
    QString expiresAt;

    static RequestCard fromJson(const QJsonObject &object);
    bool operator==(const RequestCard &) const = default;

    // Two cards with the same id are the same offer, even when other fields differ.
    QString id() const { return requestId; }

    // When the offer lapses; an unreadable expiresAt gives 45 seconds after each call, so
    // nothing is cached.
    QDateTime expiry() const;
};

} // namespace quorl
