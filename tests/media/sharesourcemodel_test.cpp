#include "media/sharesourcemodel.h"

#include "support/printers.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>

using namespace quorl;

namespace {

ShareSource source(const QString &id, const QString &title = QStringLiteral("Window"))
{
    ShareSource made;
    made.id = id;
    made.kind = ScreenWindow{};
    made.appName = QStringLiteral("App");
    made.title = title;
    return made;
}

QImage picture(QColor colour)
{
    QImage image(32, 20, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Rows reported changed, in order, e.g. "2" or "0 SelectedRole".
class ModelChanges
{
public:
    explicit ModelChanges(ShareSourceModel &model)
    {
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged,
            [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                for (int row = from.row(); row <= to.row(); ++row)
                    rows.append(roles == QList<int>{ShareSourceModel::SelectedRole}
                                    ? QStringLiteral("%1 selected").arg(row)
                                    : QString::number(row));
            });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }

    QStringList rows;
    int resets = 0;
};

TEST(ShareSourceModel, RefreshesOnlyTheCardsThatLookDifferent)
{
    QList<ShareSource> all{source("w1"), source("w2"), source("w3"), source("d1")};
    ShareSourceModel model;
    model.setSources(all, {0, 2, 3});
    ModelChanges changes(model);

    const struct
    {
        const char *what;
        std::function<void(QList<ShareSource> &)> change;
        QList<int> rows;
        QStringList expected;
        int resets;
    } cases[] = {
        {"the same list again", [](QList<ShareSource> &) {}, {0, 2, 3}, {}, 0},
        {"a new thumbnail",
         [](QList<ShareSource> &l) { l[2].thumbnail = picture(Qt::red); },
         {0, 2, 3},
         {"1"},
         0},
        {"the same thumbnail shared", [](QList<ShareSource> &) {}, {0, 2, 3}, {}, 0},
        {"another thumbnail of the same size and colour",
         [](QList<ShareSource> &l) { l[2].thumbnail = picture(Qt::red); },
         {0, 2, 3},
         {"1"},
         0},
        {"a source not shown changes",
         [](QList<ShareSource> &l) { l[1].title = "Other"; },
         {0, 2, 3},
         {},
         0},
        {"a new title and an AI label",
         [](QList<ShareSource> &l) {
             l[0].title = "Renamed";
             l[3].aiLabel = QStringLiteral("Claude");
         },
         {0, 2, 3},
         {"0", "2"},
         0},
        {"an icon",
         [](QList<ShareSource> &l) { l[0].icon = picture(Qt::blue); },
         {0, 2, 3},
         {"0"},
         0},
        {"other rows shown", [](QList<ShareSource> &) {}, {0, 1, 2, 3}, {}, 1},
        {"the same ids in another order",
         [](QList<ShareSource> &l) { std::swap(l[0], l[1]); },
         {0, 1, 2, 3},
         {},
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        changes.rows.clear();
        changes.resets = 0;
        c.change(all);
        model.setSources(all, c.rows);
        EXPECT_EQ(changes.rows, c.expected);
        EXPECT_EQ(changes.resets, c.resets);
        ASSERT_EQ(model.rowCount(), c.rows.size());
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.source(row).id, all.at(c.rows.at(row)).id);
    }
}

TEST(ShareSourceModel, MarksTheSelectedCard)
{
    ShareSourceModel model;
    model.setSources({source("w1"), source("w2"), source("w3")}, {0, 1, 2});
    ModelChanges changes(model);
    const auto selected = [&] {
        QList<int> rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.index(row).data(ShareSourceModel::SelectedRole).toBool())
                rows.append(row);
        }
        return rows;
    };

    model.setSelectedId(QStringLiteral("w2"));
    EXPECT_EQ(selected(), QList<int>{1});
    model.setSelectedId(QStringLiteral("w3"));
    EXPECT_EQ(selected(), QList<int>{2});
    model.setSelectedId(QStringLiteral("w9")); // selected, but not shown
    EXPECT_EQ(selected(), QList<int>{});
    model.setSelectedId(QStringLiteral("w9"));
    EXPECT_EQ(changes.rows, (QStringList{"1 selected", "1 selected", "2 selected", "2 selected"}));
}

} // namespace
