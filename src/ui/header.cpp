#include "ui/header.h"

#include "ui/labels.h"
#include "widgets/badge.h"
#include "widgets/elidedlabel.h"
#include "widgets/photoview.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorl {

Header::Header(const Me &user, QWidget *parent)
    : QWidget(parent)
    , m_photo(new PhotoView(40))
    , m_name(Labels::text({}, TextStyle::Headline))
    , m_level(new Badge)
    , m_credits(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
{
    m_photo->setObjectName(QStringLiteral("photo"));
    m_photo->setPlaceholder({ColorRole::Blue, 0.3});
    m_name->setObjectName(QStringLiteral("name"));
    m_level->setObjectName(QStringLiteral("level"));
    m_level->setTextStyle(TextStyle::Caption, QFont::Bold);
    m_level->setFill({ColorRole::Blue, 0.15});
    m_level->setForeground({ColorRole::Primary});
    m_credits->setObjectName(QStringLiteral("credits"));

    auto *badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(m_level, 0, Qt::AlignVCenter);
    badges->addWidget(m_credits, 1, Qt::AlignVCenter);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(m_name);
    lines->addLayout(badges);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(m_photo, 0, Qt::AlignVCenter);
    row->addLayout(lines, 1);

    setUser(user);
}

void Header::setUser(const Me &user)
{
    // An absent or unusable address leaves the placeholder circle.
    m_photo->setUrl(QUrl(user.photoUrl.value_or(QString())));
    m_name->setText(user.displayName);
    m_level->setText(QStringLiteral("Level ") + QString::number(user.level));
    m_credits->setText(QString::number(user.credits.total) + QStringLiteral(" credits"));
}

} // namespace quorl
