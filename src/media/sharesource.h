#pragma once

#include "platform/screen/shareablecontent.h"

#include <QImage>
#include <QString>

#include <optional>
#include <variant>

namespace quorl {

// One window or one whole display the member may share, as the share picker lists it. Two
// sources are the same source when their ids are equal, whatever else they hold, so a selection
// survives a new listing that rebuilt the source's other fields.
struct ShareSource
{
    // What to capture: the window or the display itself.
    using Kind = std::variant<ScreenWindow, ScreenDisplay>;

    // A symbol of the application's own set, by its name ("display").
    struct Symbol
    {
        QString name;

        bool operator==(const Symbol &) const = default;
    };
    // A window shows the icon of its application, a display a symbol.
    using Icon = std::variant<QImage, Symbol>;

    // "w{window id}" or "d{display id}", in decimal.
    QString id;
    Kind kind;
    // The owning application's name, or "Display {n}".
    QString appName;
    // The window's title (never empty), or "{width} × {height}" of a display.
    QString title;
    std::optional<Icon> icon;
    std::optional<QString> aiLabel;
    // The latest screenshot; absent until the first one arrived.
    std::optional<QImage> thumbnail;

    bool operator==(const ShareSource &other) const { return id == other.id; }

    // "Display {n}": a display is called by its place (from 1) in the server's order of displays.
    static QString displayName(qsizetype place);
};

size_t qHash(const ShareSource &source, size_t seed = 0) noexcept;
// The case first, then the window's or display's id: equal kinds hash alike.
size_t qHash(const ShareSource::Kind &kind, size_t seed = 0) noexcept;

} // namespace quorl
