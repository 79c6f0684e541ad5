#pragma once

#include "media/sharesource.h"
#include "platform/screen/shareablecontent.h"

#include <QList>
#include <QStringList>

namespace quorl::test {

// What the share picker's tests list through the screen double.
inline ScreenWindow pickerWindow(quint32 id, const QString &app, const QString &title,
                                 const QString &identity = QStringLiteral("org.example.app"))
{
    ScreenWindow window;
    window.id = id;
    window.title = title;
    window.frame = QRectF(0, 0, 800, 600);
    window.owningApplication = ScreenApplication{500 + id, identity, app};
    return window;
}

// Three AI windows, three others and two displays, listed as
// w2 (ChatGPT), w5 (Perplexity), w3 (Claude Code), d1, d2, w4 (Files), w1 (Notes), w6 (Terminal).
inline ShareableContent mixedContent()
{
    ShareableContent content;
    content.windows = {
        pickerWindow(1, QStringLiteral("Notes"), QStringLiteral("Shopping list")),
        pickerWindow(2, QStringLiteral("ChatGPT"), QStringLiteral("New chat"),
                     QStringLiteral("com.openai.chat")),
        pickerWindow(3, QStringLiteral("Terminal"), QStringLiteral("zsh — claude")),
        pickerWindow(4, QStringLiteral("Files"), QStringLiteral("Downloads")),
        pickerWindow(5, QStringLiteral("Firefox"), QStringLiteral("Perplexity — Web SEARCH")),
        pickerWindow(6, QStringLiteral("Terminal"), QStringLiteral("htop")),
    };
    content.displays = {{1, 1920, 1080, {}}, {2, 2560, 1440, {1920, 0}}};
    return content;
}

// Windows only, none of an AI tool: w4 (Files), w1 (Notes), w6 (Terminal).
inline ShareableContent contentWithoutAI()
{
    ShareableContent content;
    content.windows = {
        pickerWindow(1, QStringLiteral("Notes"), QStringLiteral("Shopping list")),
        pickerWindow(4, QStringLiteral("Files"), QStringLiteral("Downloads")),
        pickerWindow(6, QStringLiteral("Terminal"), QStringLiteral("htop")),
    };
    return content;
}

inline QStringList idsOf(const QList<ShareSource> &sources)
{
    QStringList ids;
    for (const ShareSource &source : sources)
        ids.append(source.id);
    return ids;
}

} // namespace quorl::test
