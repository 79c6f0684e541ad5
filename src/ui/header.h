#pragma once

#include "api/me.h"

#include <QWidget>

namespace quorl {

class Badge;
class ElidedLabel;
class PhotoView;

// The member at the top of the idle view: photo, name, level and credit balance.
class Header : public QWidget
{
    Q_OBJECT
public:
    explicit Header(const Me &user, QWidget *parent = nullptr);

    void setUser(const Me &user);

private:
    PhotoView *m_photo;
    ElidedLabel *m_name;
    Badge *m_level;
    ElidedLabel *m_credits;
};

} // namespace quorl
