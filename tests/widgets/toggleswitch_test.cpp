#include "widgets/toggleswitch.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;

TEST(ToggleSwitch, AClickFlipsItAndReportsTheNewValue)
{
    ToggleSwitch toggle;
    toggle.show();
    QSignalSpy clicked(&toggle, &ToggleSwitch::clicked);

    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(2, 2)); // anywhere on it
    EXPECT_FALSE(toggle.isChecked());

    ASSERT_EQ(clicked.size(), 2);
    EXPECT_TRUE(clicked.at(0).at(0).toBool());
    EXPECT_FALSE(clicked.at(1).at(0).toBool());
}

TEST(ToggleSwitch, TheSpaceBarFlipsItWhenFocused)
{
    ToggleSwitch toggle;
    toggle.show();
    toggle.setFocus();
    QSignalSpy clicked(&toggle, &ToggleSwitch::clicked);

    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(clicked.size(), 1);
}

TEST(ToggleSwitch, SettingTheValueIsNoClickAndDisabledIgnoresTheMouse)
{
    ToggleSwitch toggle;
    toggle.show();
    QSignalSpy clicked(&toggle, &ToggleSwitch::clicked);
    toggle.setChecked(true);
    toggle.setEnabled(false);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(clicked.size(), 0);
}
