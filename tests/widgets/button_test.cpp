#include "widgets/button.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quorl;

namespace {

// A window with "Cancel" on Escape, "Share" on Return and a third, unbound button.
class ButtonKeysTest : public ::testing::Test
{
protected:
    ButtonKeysTest()
    {
        auto *layout = new QVBoxLayout(&window);
        cancel = new Button(QStringLiteral("Cancel"));
        cancel->setKey(Button::Key::Cancel);
        share = new Button(QStringLiteral("Share"), Button::Style::Prominent);
        share->setKey(Button::Key::Default);
        other = new Button(QStringLiteral("Other"));
        layout->addWidget(cancel);
        layout->addWidget(share);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    Button *cancel;
    Button *share;
    Button *other;
};

} // namespace

TEST_F(ButtonKeysTest, ReturnPressesTheDefaultButtonAndEscapeTheCancelButton)
{
    QSignalSpy shared(share, &Button::clicked);
    QSignalSpy cancelled(cancel, &Button::clicked);
    QSignalSpy others(other, &Button::clicked);

    other->setFocus();
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(shared.size(), 1);
    QTest::keyClick(&window, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(shared.size(), 2);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(cancelled.size(), 1);
    EXPECT_EQ(others.size(), 0);
}

TEST_F(ButtonKeysTest, ADisabledOrHiddenButtonIgnoresItsKey)
{
    QSignalSpy shared(share, &Button::clicked);
    QSignalSpy cancelled(cancel, &Button::clicked);
    share->setEnabled(false);
    QTest::keyClick(&window, Qt::Key_Return);
    cancel->hide();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(shared.size(), 0);
    EXPECT_EQ(cancelled.size(), 0);

    share->setEnabled(true);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(shared.size(), 1);
}

TEST_F(ButtonKeysTest, UnbindingTheKeyStopsIt)
{
    QSignalSpy shared(share, &Button::clicked);
    share->setKey(Button::Key::None);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(shared.size(), 0);
}

TEST(Button, StylesAndSizesKeepTheTitleWhole)
{
    const QList<Button::Style> styles{Button::Style::Default, Button::Style::Prominent,
                                      Button::Style::Plain, Button::Style::Link,
                                      Button::Style::Destructive};
    int previousHeight = 0;
    for (const auto size :
         {Button::ControlSize::Small, Button::ControlSize::Regular, Button::ControlSize::Large}) {
        for (const auto style : styles) {
            Button button(QStringLiteral("Stop sharing"), style);
            button.setControlSize(size);
            button.setSymbol(QStringLiteral("rectangle.on.rectangle.slash"));
            const QSize hint = button.sizeHint();
            const QFontMetrics metrics(button.font());
            EXPECT_GE(hint.width(), metrics.horizontalAdvance(button.text()) + 16);
            EXPECT_GE(hint.height(), metrics.height());
        }
        Button bordered(QStringLiteral("Share"));
        bordered.setControlSize(size);
        EXPECT_GT(bordered.sizeHint().height(), previousHeight);
        previousHeight = bordered.sizeHint().height();
    }
}
