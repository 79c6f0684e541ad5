#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace quorl {

class AppState;
class ElidedLabel;

// What the panel shows while the service looks for a helper: the search status, the service's
// one-line summary, and "Cancel".
class SearchingView : public QWidget
{
    Q_OBJECT
public:
    SearchingView(AppState &state, const QString &text, const std::optional<QString> &summary,
                  QWidget *parent = nullptr);

    void setSearch(const QString &text, const std::optional<QString> &summary);

private:
    AppState &m_state;
    ElidedLabel *m_text;
    ElidedLabel *m_summary;
};

} // namespace quorl
