#pragma once

#include "platform/desktop/urlopener.h"

#include <QList>

namespace quorl::test {

// Remembers every URL it is handed instead of opening it.
class FakeUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        m_opened.append(url);
        return true;
    }

    const QList<QUrl> &opened() const { return m_opened; }

private:
    QList<QUrl> m_opened;
};

} // namespace quorl::test
