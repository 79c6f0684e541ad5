#pragma once

#include "api/scheduler.h"
#include "media/sharesource.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

namespace quorl {

class Screen;
struct ShareableContent;

// The windows and displays the member may share, for the share picker: listed from the screen
// layer, with what must not or cannot usefully be shared left out, AI tools labelled and sorted
// first, and a small screenshot of every source refreshed every three seconds while started.
// Main thread only; every published property notifies on each assignment, also of an unchanged
// value.
class ShareSourceLoader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<quorl::ShareSource> sources READ sources NOTIFY sourcesChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(std::optional<QString> permissionProblem READ permissionProblem NOTIFY
                   permissionProblemChanged)
public:
    // `screen` and `scheduler` must outlive the loader.
    explicit ShareSourceLoader(Screen &screen, Scheduler &scheduler = Scheduler::system(),
                               QObject *parent = nullptr);
    ~ShareSourceLoader() override;

    // The current listing, sorted: AI windows first, then by application name and title.
    const QList<ShareSource> &sources() const { return m_sources; }
    // True while a listing that started over an empty list runs, until its first thumbnails
    // arrived.
    bool loading() const { return m_loading; }
    // What to tell the member after a failed listing; cleared when the next one starts.
    std::optional<QString> permissionProblem() const { return m_permissionProblem; }

    // Lists the sources now and keeps their thumbnails fresh every three seconds (one timer,
    // however often it is called).
    void start();
    // Lists the sources again; finishes when the listing and the thumbnails that follow it are
    // done, or when the listing failed. Never throws.
    QCoro::Task<> reload();
    // Stops the thumbnail timer; a listing or refresh already running still finishes.
    void stop();

    // The pixel size of a thumbnail of a source of `size` points: at most 320 wide, never
    // enlarged, at least 16 in each direction.
    static QSize thumbnailSize(QSizeF size);

Q_SIGNALS:
    void sourcesChanged(const QList<quorl::ShareSource> &sources);
    void loadingChanged(bool loading);
    void permissionProblemChanged(const std::optional<QString> &permissionProblem);

private:
    QList<ShareSource> listed(const ShareableContent &content) const;
    void fail(const QString &description);
    QCoro::Task<> refreshThumbnails();
    void apply(const QString &id, const std::optional<QImage> &image);

    void setSources(const QList<ShareSource> &sources);
    void setLoading(bool loading);
    void setPermissionProblem(const std::optional<QString> &problem);

    Screen &m_screen;
    Scheduler &m_scheduler;
    QList<ShareSource> m_sources;
    bool m_loading = false;
    std::optional<QString> m_permissionProblem;
    std::unique_ptr<ScheduledAction> m_refreshTimer;
};

} // namespace quorl
