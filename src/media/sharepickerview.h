#pragma once

#include "media/sharesource.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QModelIndex;
class QStackedWidget;

namespace quorl {

class Button;
class ElidedLabel;
class SegmentedPicker;
class ShareSourceLoader;
class ShareSourceModel;
class SourceGrid;

// The content of the share picker window: tabs for AI tool windows, all windows and displays, a
// search field, the grid of source cards (or the permission problem, the progress state or an
// empty view in its place), and "Cancel" and "Share". It steers the member towards an AI tool's
// window: that tab comes first and its first source is selected when the list arrives. It only
// reports the choice; the window decides what follows. Its tab, search text and selection live
// as long as the view, across hiding and showing its window.
class SharePickerView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(Tab tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(std::optional<quorl::ShareSource> selected READ selected NOTIFY selectedChanged)
public:
    enum class Tab { AI, Windows, Screens };
    Q_ENUM(Tab)

    // What the area between the two dividers shows, in the order it is decided.
    enum class Content { Permission, Loading, Empty, Grid };
    Q_ENUM(Content)

    using OnPick = std::function<void(const ShareSource &source)>;
    using OnCancel = std::function<void()>;

    // `loader` must outlive the view.
    SharePickerView(ShareSourceLoader &loader, OnPick onPick, OnCancel onCancel,
                    QWidget *parent = nullptr);
    ~SharePickerView() override;

    // "AI tools", "Windows" and "Screens"; a tab is made from exactly these texts.
    static QString rawValue(Tab tab);
    static std::optional<Tab> tabFromRawValue(const QString &text);

    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    // The search text as typed.
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    // A copy of the source as it was when chosen; it stays selected when it leaves the list.
    const std::optional<ShareSource> &selected() const { return m_selected; }

    // The current tab's sources that match the search text, in the list's order.
    QList<ShareSource> filtered() const;
    // The segment title of a tab; the AI tab counts the AI sources of the whole list.
    QString label(Tab tab) const;
    Content content() const;

Q_SIGNALS:
    void tabChanged(quorl::SharePickerView::Tab tab);
    void queryChanged(const QString &query);
    void selectedChanged(const std::optional<quorl::ShareSource> &selected);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // A card pressed once, and what was selected before, so the second press of a double click
    // can take the first one's selection back.
    struct Click
    {
        QString id;
        std::optional<ShareSource> before;
    };

    QWidget *buildTopBar();
    QWidget *buildPermissionView();
    QWidget *buildLoadingView();
    QWidget *buildEmptyView();
    QWidget *buildFooter();

    // The positions in the loader's list of the sources `filtered` gives.
    QList<int> filteredRows() const;
    void sourcesChanged();
    void applyListRules();
    void assignSelected(const std::optional<ShareSource> &source);
    void cardClicked(const QModelIndex &index);
    void cardDoubleClicked(const QModelIndex &index);
    void share();
    void refresh();

    ShareSourceLoader &m_loader;
    const OnPick m_onPick;
    const OnCancel m_onCancel;

    Tab m_tab = Tab::AI;
    QString m_query;
    std::optional<ShareSource> m_selected;
    // The ids of the list last seen, to tell a new list from new thumbnails.
    QStringList m_listedIds;
    std::optional<Click> m_lastClick;

    SegmentedPicker *m_tabs = nullptr;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_permissionView = nullptr;
    ElidedLabel *m_problemText = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_emptyView = nullptr;
    ElidedLabel *m_emptyText = nullptr;
    Button *m_showAllWindows = nullptr;
    SourceGrid *m_grid = nullptr;
    ShareSourceModel *m_model = nullptr;
    ElidedLabel *m_hint = nullptr;
    Button *m_cancel = nullptr;
    Button *m_share = nullptr;
};

} // namespace quorl
