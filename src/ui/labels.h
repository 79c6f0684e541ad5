#pragma once

#include "widgets/colors.h"
#include "widgets/typography.h"

#include <QFont>
#include <QString>

#include <optional>

namespace quorl {

class ElidedLabel;

// The panel's texts: plain text in a style and a colour by role, wrapping as needed.
namespace Labels {

ElidedLabel *text(const QString &content, TextStyle style, RoleColor color = {ColorRole::Primary},
                  std::optional<QFont::Weight> weight = std::nullopt);

} // namespace Labels

} // namespace quorl
