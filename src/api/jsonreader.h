#pragma once

#include "api/decodeerror.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <optional>

namespace quorl {

// Reads the fields of one record from a JSON object, the same strict way for every record the
// service sends whole: keys are matched after the key rule (convertKey), required fields must be
// present, non-null and of their type, optional ones may be missing or null, other keys are
// ignored. Any violation throws DecodeError naming the field.
class JsonReader
{
public:
    explicit JsonReader(const QJsonObject &object);

    // The wire's snake_case keys become field names: inner underscores split the key, the first
    // piece is lower-cased, later pieces are capitalised, and outer underscores stay; a key with
    // no inner underscore is kept as it is, so camelCase keys match too.
    static QString convertKey(const QString &key);

    // A JSON number with a whole value that fits in a signed 64-bit integer, else nothing.
    static std::optional<qint64> toInteger(const QJsonValue &value);

    // The JSON object a body consists of; a body that is not one fails.
    static QJsonObject parseObject(const QByteArray &body);

    template<class T> static T decode(const QByteArray &body)
    {
        return T::fromJson(parseObject(body));
    }

    QString text(const char *field) const;
    std::optional<QString> optionalText(const char *field) const;
    bool boolean(const char *field) const;
    qint64 integer(const char *field) const;
    double number(const char *field) const;
    QStringList textList(const char *field) const;

    template<class T> T record(const char *field) const
    {
        return asRecord<T>(required(field), field);
    }

    template<class T> std::optional<T> optionalRecord(const char *field) const
    {
        const std::optional<QJsonValue> value = optional(field);
        if (!value)
            return std::nullopt;
        return asRecord<T>(*value, field);
    }

private:
    QJsonValue required(const char *field) const;
    std::optional<QJsonValue> optional(const char *field) const;
    static QString asText(const QJsonValue &value, const QString &path);
    [[noreturn]] static void fail(const QString &path, const char *reason);

    template<class T> static T asRecord(const QJsonValue &value, const char *field)
    {
        const QString path = QString::fromLatin1(field);
        if (!value.isObject())
            fail(path, "expected an object");
        try {
            return T::fromJson(value.toObject());
        } catch (const DecodeError &error) {
            throw error.inside(path);
        }
    }

    QHash<QString, QJsonValue> m_values;
};

} // namespace quorl
