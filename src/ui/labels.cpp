#include "ui/labels.h"

#include "widgets/elidedlabel.h"

namespace quorl {

ElidedLabel *Labels::text(const QString &content, TextStyle style, RoleColor color,
                          std::optional<QFont::Weight> weight)
{
    auto *label = new ElidedLabel(content);
    if (weight)
        label->setTextStyle(style, *weight);
    else
        label->setTextStyle(style);
    label->setColor(color);
    return label;
}

} // namespace quorl
