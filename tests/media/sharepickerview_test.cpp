#include "media/sharepickerview.h"

#include "media/sharesourceloader.h"
#include "media/sharesourcemodel.h"
#include "sharepickercontent.h"
#include "support/fakescreen.h"
#include "support/manualscheduler.h"
#include "support/printers.h"
#include "support/runtask.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/segmentedpicker.h"

#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace quorl;
using namespace quorl::test;

namespace {

using Tab = SharePickerView::Tab;
using Content = SharePickerView::Content;

// A picker of its own, for one case of a table.
struct Picker
{
    explicit Picker(Scheduler &scheduler)
        : loader(screen, scheduler)
    {
    }

    void list(const ShareableContent &content)
    {
        screen.setContent(content);
        runTask(loader.reload());
    }

    FakeScreen screen;
    ShareSourceLoader loader;
    SharePickerView view{loader, [](const ShareSource &) {}, [] {}};
};

class SharePickerViewTest : public ::testing::Test
{
protected:
    void list(const ShareableContent &content)
    {
        screen.setContent(content);
        runTask(loader.reload());
    }

    // Clicks and keys need a shown, active window.
    void showActive()
    {
        view.resize(760, 560);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    }

    template<typename T> T *child(const QString &name)
    {
        T *found = view.findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    QListView *grid() { return child<QListView>(QStringLiteral("grid")); }
    Button *shareButton() { return child<Button>(QStringLiteral("share")); }

    QString shownPage()
    {
        return child<QStackedWidget>(QStringLiteral("content"))->currentWidget()->objectName();
    }

    // The ids of the cards on the grid, in order, and which of them is highlighted.
    QStringList cards()
    {
        QStringList ids;
        const QAbstractItemModel *model = grid()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QString id = index.data(ShareSourceModel::SourceRole).value<ShareSource>().id;
            ids.append(index.data(ShareSourceModel::SelectedRole).toBool() ? u'*' + id : id);
        }
        return ids;
    }

    QString selectedId() const { return view.selected() ? view.selected()->id : QString(); }

    // Where a card lies in the window, for the mouse.
    QPoint cardCentre(const QString &id)
    {
        const QAbstractItemModel *model = grid()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(ShareSourceModel::SourceRole).value<ShareSource>().id == id)
                return grid()->viewport()->mapTo(&view, grid()->visualRect(index).center());
        }
        ADD_FAILURE() << "no card " << id.toStdString();
        return {};
    }

    void clickCard(const QString &id)
    {
        QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, cardCentre(id));
    }

    // Press, release, press, release, as a mouse does it: the window system makes the second
    // press a double click.
    void doubleClickCard(const QString &id)
    {
        QTest::mouseDClick(view.windowHandle(), Qt::LeftButton, {}, cardCentre(id));
    }

    FakeScreen screen;
    ManualScheduler scheduler;
    ShareSourceLoader loader{screen, scheduler};
    QStringList picked; // "id title"
    int cancelled = 0;
    SharePickerView view{
        loader,
        [this](const ShareSource &source) { picked.append(source.id + u' ' + source.title); },
        [this] { ++cancelled; }};
};

TEST_F(SharePickerViewTest, FiltersTheTabBySearchText)
{
    list(mixedContent());
    const struct
    {
        const char *what;
        Tab tab;
        QString query;
        QStringList expected;
    } cases[] = {
        {"the AI tab", Tab::AI, {}, {"w2", "w5", "w3"}},
        {"the Windows tab", Tab::Windows, {}, {"w2", "w5", "w3", "w4", "w1", "w6"}},
        {"the Screens tab", Tab::Screens, {}, {"d1", "d2"}},
        {"blanks only", Tab::Windows, " \t \u3000 ", {"w2", "w5", "w3", "w4", "w1", "w6"}},
        {"trimmed capitals", Tab::Windows, "\u00A0 TERMINAL\t", {"w3", "w6"}},
        {"the title", Tab::Windows, "search", {"w5"}},
        {"the AI label on the Windows tab", Tab::Windows, "Claude Code", {"w3"}},
        {"the AI label on the AI tab", Tab::AI, " chatgpt ", {"w2"}},
        {"a line break is not trimmed", Tab::Windows, "htop\n", {}},
        {"a display by its size", Tab::Screens, "2560", {"d2"}},
        {"a display by its name", Tab::Screens, "display 1", {"d1"}},
        {"a match outside the tab", Tab::AI, "notes", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        view.setTab(c.tab);
        view.setQuery(c.query);
        EXPECT_EQ(idsOf(view.filtered()), c.expected);
        if (c.expected.isEmpty()) {
            EXPECT_EQ(view.content(), Content::Empty);
        } else {
            EXPECT_EQ(view.content(), Content::Grid);
            QStringList shown = cards();
            shown.replaceInStrings(QStringLiteral("*"), QString());
            EXPECT_EQ(shown, c.expected);
        }
    }
}

TEST_F(SharePickerViewTest, TypingAndTheSegmentsDriveTheState)
{
    showActive();
    list(mixedContent());
    auto *search = child<QLineEdit>(QStringLiteral("search"));
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Search"));
    EXPECT_TRUE(search->hasFocus());
    QTest::keyClicks(search, QStringLiteral("Term"));
    EXPECT_EQ(view.query(), QStringLiteral("Term"));
    EXPECT_EQ(idsOf(view.filtered()), QStringList{"w3"});

    auto *tabs = child<SegmentedPicker>(QStringLiteral("tabs"));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->segmentRect(1).center());
    EXPECT_EQ(view.tab(), Tab::Windows);
    EXPECT_EQ(idsOf(view.filtered()), (QStringList{"w3", "w6"}));
    EXPECT_EQ(child<ElidedLabel>(QStringLiteral("hint"))->text(),
              QStringLiteral("Share one window when you can; whole screens show everything."));

    // Set from outside, the state shows in the controls.
    view.setTab(Tab::AI);
    view.setQuery(QStringLiteral("chat"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(search->text(), QStringLiteral("chat"));
    EXPECT_EQ(child<ElidedLabel>(QStringLiteral("hint"))->text(),
              QStringLiteral(
                  "AI tool windows are listed first so the helper sees what you're working in."));
}

TEST_F(SharePickerViewTest, TheAITabCountsTheAISourcesOfTheWholeList)
{
    const struct
    {
        const char *what;
        ShareableContent content;
        QString expected;
    } lists[] = {
        {"no AI source", contentWithoutAI(), QStringLiteral("AI tools")},
        {"three AI sources", mixedContent(), QStringLiteral("AI tools (3)")},
    };
    auto *tabs = child<SegmentedPicker>(QStringLiteral("tabs"));
    for (const auto &l : lists) {
        list(l.content);
        for (const Tab tab : {Tab::AI, Tab::Windows, Tab::Screens}) {
            for (const QString &query :
                 {QString(), QStringLiteral("zzz"), QStringLiteral("htop")}) {
                SCOPED_TRACE(testing::Message() << l.what << ", tab " << int(tab) << ", search '"
                                                << query.toStdString() << "'");
                view.setTab(tab);
                view.setQuery(query);
                EXPECT_EQ(view.label(Tab::AI), l.expected);
                EXPECT_EQ(tabs->segmentTitle(0), l.expected);
                EXPECT_EQ(tabs->segmentTitle(1), QStringLiteral("Windows"));
                EXPECT_EQ(tabs->segmentTitle(2), QStringLiteral("Screens"));
            }
        }
    }
    EXPECT_EQ(SharePickerView::tabFromRawValue(QStringLiteral("AI tools")), Tab::AI);
    EXPECT_EQ(SharePickerView::tabFromRawValue(QStringLiteral("Screens")), Tab::Screens);
    EXPECT_EQ(SharePickerView::tabFromRawValue(QStringLiteral("AI tools (3)")), std::nullopt);
    EXPECT_EQ(SharePickerView::tabFromRawValue(QStringLiteral("windows")), std::nullopt);
}

TEST_F(SharePickerViewTest, RulesOnANewList)
{
    ShareableContent turnedAI = contentWithoutAI();
    turnedAI.windows[1].title = QStringLiteral("Downloads — ChatGPT"); // stays first: same order
    ShareableContent withoutChat = mixedContent();
    withoutChat.windows.removeAt(1);

    const struct
    {
        const char *what;
        ShareableContent first;
        std::optional<Tab> tabBetween; // chosen by the member before the second list
        std::optional<ShareableContent> second;
        Tab tab;
        QString selected;
    } cases[] = {
        {"a first list with AI sources selects the first of them",
         mixedContent(),
         {},
         {},
         Tab::AI,
         "w2"},
        {"a first list without any moves to Windows", contentWithoutAI(), {}, {}, Tab::Windows, {}},
        {"an empty first list is no change", {}, {}, {}, Tab::AI, {}},
        {"same ids in the same order: no selection",
         contentWithoutAI(),
         Tab::AI,
         turnedAI,
         Tab::AI,
         {}},
        {"same ids in the same order: the tab stays",
         contentWithoutAI(),
         Tab::AI,
         contentWithoutAI(),
         Tab::AI,
         {}},
        {"a new list without AI sources keeps the selection",
         mixedContent(),
         {},
         contentWithoutAI(),
         Tab::Windows,
         "w2"},
        {"a selection is never replaced", mixedContent(), {}, withoutChat, Tab::AI, "w2"},
        {"nothing is selected off the AI tab",
         contentWithoutAI(),
         {},
         mixedContent(),
         Tab::Windows,
         {}},
        {"a reordered list is a new list", contentWithoutAI(), Tab::AI, mixedContent(), Tab::AI,
         "w2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Picker picker(scheduler);
        const SharePickerView &view = picker.view;
        picker.list(c.first);
        if (c.tabBetween)
            picker.view.setTab(*c.tabBetween);
        if (c.second)
            picker.list(*c.second);
        EXPECT_EQ(view.tab(), c.tab);
        EXPECT_EQ(view.selected() ? view.selected()->id : QString(), c.selected);
        EXPECT_EQ(view.findChild<Button *>(QStringLiteral("share"))->isEnabled(),
                  !c.selected.isEmpty());
    }
}

TEST_F(SharePickerViewTest, ASelectionThatLeftTheListIsStillShared)
{
    showActive();
    list(mixedContent());
    view.setTab(Tab::Windows);
    clickCard(QStringLiteral("w4"));
    EXPECT_EQ(selectedId(), QStringLiteral("w4"));
    EXPECT_EQ(cards(), (QStringList{"w2", "w5", "w3", "*w4", "w1", "w6"}));

    ShareableContent without = mixedContent();
    without.windows.removeAt(3);
    without.windows[0].title = QStringLiteral("Renamed");
    list(without);
    EXPECT_EQ(selectedId(), QStringLiteral("w4"));
    EXPECT_EQ(cards(), (QStringList{"w2", "w5", "w3", "w1", "w6"})) << "no card highlighted";
    ASSERT_TRUE(shareButton()->isEnabled());
    QTest::mouseClick(shareButton(), Qt::LeftButton);
    EXPECT_EQ(picked, QStringList{"w4 Downloads"}) << "the stored copy";
}

TEST_F(SharePickerViewTest, SwitchingTabsOrSearchingKeepsTheSelection)
{
    list(mixedContent());
    ASSERT_EQ(selectedId(), QStringLiteral("w2"));
    view.setTab(Tab::Screens);
    EXPECT_EQ(selectedId(), QStringLiteral("w2"));
    EXPECT_EQ(cards(), (QStringList{"d1", "d2"}));
    view.setTab(Tab::Windows);
    view.setQuery(QStringLiteral("htop"));
    EXPECT_EQ(selectedId(), QStringLiteral("w2"));
    view.setQuery(QString());
    EXPECT_EQ(cards().first(), QStringLiteral("*w2"));
    view.setQuery(QStringLiteral("nothing like it"));
    QTest::mouseClick(shareButton(), Qt::LeftButton);
    EXPECT_EQ(picked, QStringList{"w2 New chat"});
}

TEST_F(SharePickerViewTest, TheContentAreaShowsOneThingInOrder)
{
    const QString problem = QStringLiteral(
        "Quorl can't see your windows. Screen sharing needs an X11 desktop session: log in with an "
        "X11 (Xorg) session, or start Quorl under XWayland, then press Try again.");
    const struct
    {
        const char *what;
        std::function<void(Picker &)> setUp;
        Content content;
        QString page;
    } cases[] = {
        {"the permission problem over a listed list",
         [](Picker &picker) {
             picker.list(mixedContent());
             picker.screen.setListingError(QStringLiteral("cannot open display"));
             picker.list(mixedContent());
         },
         Content::Permission, "permissionView"},
        {"the progress state over an empty list",
         [](Picker &picker) {
             picker.screen.setListingsHeld(true);
             picker.loader.reload();
         },
         Content::Loading, "loadingView"},
        {"the progress state while the first thumbnails are out",
         [](Picker &picker) {
             picker.screen.setScreenshotsHeld(true);
             picker.screen.setContent(mixedContent());
             picker.loader.reload();
             waitUntil([&] { return !picker.loader.sources().isEmpty(); });
         },
         Content::Loading, "loadingView"},
        {"the empty view when nothing matches",
         [](Picker &picker) {
             picker.list(mixedContent());
             picker.view.setQuery(QStringLiteral("zzz"));
         },
         Content::Empty, "emptyView"},
        {"the grid", [](Picker &picker) { picker.list(mixedContent()); }, Content::Grid, "grid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Picker picker(scheduler);
        const SharePickerView &view = picker.view;
        c.setUp(picker);
        EXPECT_EQ(view.content(), c.content);
        EXPECT_EQ(view.findChild<QStackedWidget *>(QStringLiteral("content"))
                      ->currentWidget()
                      ->objectName(),
                  c.page);
        if (c.content == Content::Permission) {
            EXPECT_EQ(view.findChild<ElidedLabel *>(QStringLiteral("problemText"))->text(),
                      problem);
        }
    }
}

TEST_F(SharePickerViewTest, ThePermissionProblemWinsOverTheProgressState)
{
    // A failed listing publishes its text while `loading` is still true.
    std::optional<std::pair<bool, Content>> seen;
    QObject::connect(&loader, &ShareSourceLoader::permissionProblemChanged, &view,
                     [&](const std::optional<QString> &problem) {
                         if (problem)
                             seen = {loader.loading(), view.content()};
                     });
    screen.setListingError(QStringLiteral("cannot open display"));
    runTask(loader.reload());
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->first);
    EXPECT_EQ(seen->second, Content::Permission);
    EXPECT_EQ(shownPage(), QStringLiteral("permissionView"));
}

TEST_F(SharePickerViewTest, TryAgainListsAgain)
{
    showActive();
    screen.setListingError(QStringLiteral("cannot open display"));
    runTask(loader.reload());
    ASSERT_EQ(shownPage(), QStringLiteral("permissionView"));
    EXPECT_EQ(view.findChild<Button *>(QStringLiteral("tryAgain"))->text(),
              QStringLiteral("Try again"));

    screen.setListingError(std::nullopt);
    screen.setContent(mixedContent());
    const int listings = screen.listingCount();
    QTest::mouseClick(child<Button>(QStringLiteral("tryAgain")), Qt::LeftButton);
    EXPECT_EQ(screen.listingCount(), listings + 1);
    ASSERT_TRUE(waitUntil([&] { return view.content() == Content::Grid; }));
    EXPECT_EQ(shownPage(), QStringLiteral("grid"));
    EXPECT_EQ(selectedId(), QStringLiteral("w2"));
}

TEST_F(SharePickerViewTest, TheEmptyViewDependsOnTheTab)
{
    showActive();
    list(mixedContent());
    view.setQuery(QStringLiteral("zzz"));
    auto *text = child<ElidedLabel>(QStringLiteral("emptyText"));
    auto *showAll = child<Button>(QStringLiteral("showAllWindows"));
    EXPECT_EQ(text->text(), QStringLiteral("No AI tool windows open right now."));
    EXPECT_TRUE(showAll->isVisible());
    EXPECT_EQ(showAll->text(), QStringLiteral("Show all windows"));

    for (const Tab tab : {Tab::Windows, Tab::Screens}) {
        view.setTab(tab);
        EXPECT_EQ(text->text(), QStringLiteral("Nothing matches."));
        EXPECT_FALSE(showAll->isVisible());
    }

    view.setTab(Tab::AI);
    view.setQuery(QString());
    list(contentWithoutAI()); // switches to Windows
    view.setTab(Tab::AI);
    ASSERT_EQ(view.content(), Content::Empty);
    QTest::mouseClick(showAll, Qt::LeftButton);
    EXPECT_EQ(view.tab(), Tab::Windows);
    EXPECT_EQ(view.content(), Content::Grid);
}

TEST_F(SharePickerViewTest, AClickSelectsADoubleClickPicksWithoutSelecting)
{
    showActive();
    list(contentWithoutAI());
    ASSERT_EQ(view.tab(), Tab::Windows);
    ASSERT_FALSE(view.selected().has_value());

    doubleClickCard(QStringLiteral("w1"));
    EXPECT_EQ(picked, QStringList{"w1 Shopping list"});
    EXPECT_FALSE(view.selected().has_value()) << "the first press selected nothing lasting";
    EXPECT_FALSE(shareButton()->isEnabled());

    clickCard(QStringLiteral("w6"));
    EXPECT_EQ(selectedId(), QStringLiteral("w6"));
    EXPECT_TRUE(shareButton()->isEnabled());
    EXPECT_EQ(cards(), (QStringList{"w4", "w1", "*w6"}));

    doubleClickCard(QStringLiteral("w4"));
    EXPECT_EQ(picked, (QStringList{"w1 Shopping list", "w4 Downloads"}));
    EXPECT_EQ(selectedId(), QStringLiteral("w6"));
    EXPECT_EQ(cancelled, 0);

    // Between the cards nothing happens.
    QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {},
                      grid()->viewport()->mapTo(&view, QPoint(5, 5)));
    EXPECT_EQ(selectedId(), QStringLiteral("w6"));
}

TEST_F(SharePickerViewTest, ReturnSharesOnlyASelectionAndEscapeCancels)
{
    showActive();
    list(contentWithoutAI());
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(picked.isEmpty());

    clickCard(QStringLiteral("w4"));
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(picked, QStringList{"w4 Downloads"});

    EXPECT_EQ(cancelled, 0);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    QTest::mouseClick(child<Button>(QStringLiteral("cancel")), Qt::LeftButton);
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(picked.size(), 1);
    EXPECT_EQ(view.query(), QString()) << "neither clears the search";
}

} // namespace
