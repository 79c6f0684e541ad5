#pragma once

#include "api/decodeerror.h"
#include "support/printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace quorl::test {

// A JSON value written by the test as text; a typo in it fails loudly.
inline QJsonValue jsonValue(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray("[") + text + QByteArray("]"), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.array().at(0);
}

inline QJsonObject jsonObject(const char *text)
{
    const QJsonValue value = jsonValue(text);
    EXPECT_TRUE(value.isObject()) << text;
    return value.toObject();
}

// One change to a valid JSON object: the key at a dotted path gets the value written as JSON
// text, or is removed when the text is null.
struct Edit
{
    const char *path;
    const char *json;
};

inline QJsonObject edited(QJsonObject object, const QString &path, const char *json)
{
    const qsizetype dot = path.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        if (json)
            object.insert(path, jsonValue(json));
        else
            object.remove(path);
        return object;
    }
    const QString head = path.left(dot);
    object.insert(head, edited(object.value(head).toObject(), path.mid(dot + 1), json));
    return object;
}

inline QJsonObject edited(QJsonObject object, const std::vector<Edit> &edits)
{
    for (const Edit &edit : edits)
        object = edited(object, QString::fromLatin1(edit.path), edit.json);
    return object;
}

// The path named by the DecodeError that decoding throws, or nothing when it decodes.
template<class T> std::optional<QString> failurePath(const QJsonObject &object)
{
    try {
        T::fromJson(object);
    } catch (const DecodeError &error) {
        return error.path();
    }
    return std::nullopt;
}

// A valid object with some edits, and either the path that then fails or how the decoded record
// differs from the unedited one.
template<class T> struct DecodeCase
{
    const char *name;
    std::vector<Edit> edits;
    const char *failure = nullptr;
    void (*change)(T &) = nullptr;
};

template<class T>
void checkDecodeCases(const QJsonObject &valid, const T &decoded,
                      const std::vector<DecodeCase<T>> &cases)
{
    for (const DecodeCase<T> &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject object = edited(valid, c.edits);
        if (c.failure) {
            EXPECT_EQ(failurePath<T>(object), QString::fromLatin1(c.failure));
            continue;
        }
        T expected = decoded;
        if (c.change)
            c.change(expected);
        try {
            EXPECT_TRUE(T::fromJson(object) == expected);
        } catch (const DecodeError &error) {
            ADD_FAILURE() << "unexpected failure: " << error.what();
        }
    }
}

} // namespace quorl::test
