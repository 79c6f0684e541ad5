#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorl {

// The signed-in member's profile, as GET v1/me and the sign-in exchange return it.
struct Me
{
    struct Credits
    {
        qint64 total = 0;
        qint64 held = 0;

        static Credits fromJson(const QJsonObject &object);
        bool operator==(const Credits &) const = default;
    };

    // The member's availability as a helper; also what an availability update answers.
    struct Availability
    {
        bool available = false;
        QString mode;
        QStringList tags;
        qint64 maxSessionMinutes = 0;

        static Availability fromJson(const QJsonObject &object);
        bool operator==(const Availability &) const = default;
    };

    QString id;
    QString displayName;
    std::optional<QString> firstName;
    std::optional<QString> photoUrl;
    std::optional<QString> tagline;
    std::optional<QString> email;
    bool emailVerified = false;
    double rating = 0;
    qint64 level = 0;
    qint64 verificationTier = 0;
    Credits credits;
    std::optional<Availability> availability;

    static Me fromJson(const QJsonObject &object);
    bool operator==(const Me &) const = default;
};

} // namespace quorl
