#include "api/jsonreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace quorl {

JsonReader::JsonReader(const QJsonObject &object)
{
    // When two keys name the same field, the one already spelled as the field wins; among
    // converted spellings the first in the object's key order does.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString field = convertKey(it.key());
        if (field == it.key())
            m_values.insert(field, it.value());
        else if (!m_values.contains(field))
            m_values.insert(field, it.value());
    }
}

QString JsonReader::convertKey(const QString &key)
{
    qsizetype begin = 0;
    qsizetype end = key.size();
    while (begin < end && key.at(begin) == QLatin1Char('_'))
        ++begin;
    while (end > begin && key.at(end - 1) == QLatin1Char('_'))
        --end;
    const QString core = key.mid(begin, end - begin);
    if (!core.contains(QLatin1Char('_')))
        return key;

    const QStringList pieces = core.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    QString result = pieces.first().toLower();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        const qsizetype head = piece.at(0).isHighSurrogate() && piece.size() > 1 ? 2 : 1;
        result += piece.left(head).toUpper() + piece.mid(head).toLower();
    }
    return key.left(begin) + result + key.mid(end);
}

std::optional<qint64> JsonReader::toInteger(const QJsonValue &value)
{
    // toInteger gives its fallback for fractions, out-of-range values and non-numbers, so two
    // different fallbacks tell a real value from a refusal.
    const qint64 result = value.toInteger(0);
    if (result == 0 && value.toInteger(1) != 0)
        return std::nullopt;
    return result;
}

QJsonObject JsonReader::parseObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodeError({}, QStringLiteral("not JSON: ") + error.errorString());
    if (!document.isObject())
        throw DecodeError({}, QStringLiteral("not a JSON object"));
    return document.object();
}

QString JsonReader::text(const char *field) const
{
    return asText(required(field), QString::fromLatin1(field));
}

std::optional<QString> JsonReader::optionalText(const char *field) const
{
    const std::optional<QJsonValue> value = optional(field);
    if (!value)
        return std::nullopt;
    return asText(*value, QString::fromLatin1(field));
}

bool JsonReader::boolean(const char *field) const
{
    const QJsonValue value = required(field);
    if (!value.isBool())
        fail(QString::fromLatin1(field), "expected true or false");
    return value.toBool();
}

qint64 JsonReader::integer(const char *field) const
{
    const std::optional<qint64> value = toInteger(required(field));
    if (!value)
        fail(QString::fromLatin1(field), "expected a whole number");
    return *value;
}

double JsonReader::number(const char *field) const
{
    const QJsonValue value = required(field);
    if (!value.isDouble())
        fail(QString::fromLatin1(field), "expected a number");
    return value.toDouble();
}

QStringList JsonReader::textList(const char *field) const
{
    const QJsonValue value = required(field);
    const QString path = QString::fromLatin1(field);
    if (!value.isArray())
        fail(path, "expected an array");
    const QJsonArray array = value.toArray();
    QStringList result;
    result.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        result.append(asText(array.at(i), path + QStringLiteral("[%1]").arg(i)));
    return result;
}

QJsonValue JsonReader::required(const char *field) const
{
    const std::optional<QJsonValue> value = optional(field);
    if (!value)
        fail(QString::fromLatin1(field),
             m_values.contains(QLatin1String(field)) ? "null" : "missing");
    return *value;
}

std::optional<QJsonValue> JsonReader::optional(const char *field) const
{
    const QJsonValue value = m_values.value(QLatin1String(field));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

QString JsonReader::asText(const QJsonValue &value, const QString &path)
{
    if (!value.isString())
        fail(path, "expected a string");
    return value.toString();
}

void JsonReader::fail(const QString &path, const char *reason)
{
    throw DecodeError(path, QString::fromLatin1(reason));
}

} // namespace quorl
