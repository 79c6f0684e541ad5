#include "widgets/segmentedpicker.h"

#include <QSignalSpy>
#include <QTest>

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace quorl;

namespace {

class SegmentedPickerTest : public ::testing::Test
{
protected:
    SegmentedPickerTest()
    {
        picker.addSegment(QStringLiteral("Human"), QStringLiteral("human"));
        picker.addSegment(QStringLiteral("Bot"), QStringLiteral("bot"));
        picker.addSegment(QStringLiteral("Either"), QStringLiteral("either"));
        picker.setLabel(QStringLiteral("Who"));
        picker.resize(picker.sizeHint());
        picker.show();
    }

    void click(int segment)
    {
        QTest::mouseClick(&picker, Qt::LeftButton, {}, picker.segmentRect(segment).center());
    }

    QList<int> activatedIndexes() const
    {
        QList<int> result;
        for (const QList<QVariant> &arguments : activated)
            result.append(arguments.at(0).toInt());
        return result;
    }

    SegmentedPicker picker;
    QSignalSpy activated{&picker, &SegmentedPicker::activated};
};

} // namespace

TEST_F(SegmentedPickerTest, AClickSelectsThatSegmentAndItsValue)
{
    picker.setCurrentValue(QStringLiteral("human"));
    click(2);
    EXPECT_EQ(picker.currentIndex(), 2);
    EXPECT_EQ(picker.currentValue(), QStringLiteral("either"));
    click(1);
    EXPECT_EQ(picker.currentValue(), QStringLiteral("bot"));
    EXPECT_EQ(activatedIndexes(), (QList<int>{2, 1}));
}

TEST_F(SegmentedPickerTest, ArrowKeysMoveTheSelectionAndStopAtTheEnds)
{
    picker.setCurrentIndex(1);
    picker.setFocus();
    QTest::keyClick(&picker, Qt::Key_Right);
    EXPECT_EQ(picker.currentIndex(), 2);
    QTest::keyClick(&picker, Qt::Key_Right);
    EXPECT_EQ(picker.currentIndex(), 2);
    QTest::keyClick(&picker, Qt::Key_Left);
    QTest::keyClick(&picker, Qt::Key_Left);
    EXPECT_EQ(picker.currentIndex(), 0);
    QTest::keyClick(&picker, Qt::Key_End);
    EXPECT_EQ(picker.currentIndex(), 2);
    EXPECT_EQ(activatedIndexes(), (QList<int>{2, 1, 0, 2}));
}

TEST_F(SegmentedPickerTest, AValueOutsideTheSegmentsSelectsNone)
{
    picker.setCurrentValue(QStringLiteral("robot"));
    EXPECT_EQ(picker.currentIndex(), -1);
    EXPECT_FALSE(picker.currentValue().isValid());
    picker.setCurrentIndex(7);
    EXPECT_EQ(picker.currentIndex(), -1);
    EXPECT_TRUE(activated.isEmpty()); // only the member's picks count as activations
}

TEST_F(SegmentedPickerTest, FromNoSegmentTheMouseAndTheKeysPickOne)
{
    picker.setCurrentIndex(-1);
    picker.setFocus();
    QTest::keyClick(&picker, Qt::Key_Right);
    EXPECT_EQ(picker.currentIndex(), 0);
    picker.setCurrentIndex(-1);
    QTest::keyClick(&picker, Qt::Key_Left);
    EXPECT_EQ(picker.currentIndex(), 2);
    picker.setCurrentIndex(-1);
    click(1);
    EXPECT_EQ(picker.currentIndex(), 1);
}

TEST_F(SegmentedPickerTest, EveryAssignmentIsAnnounced)
{
    QSignalSpy changed(&picker, &SegmentedPicker::currentIndexChanged);
    picker.setCurrentIndex(1);
    picker.setCurrentIndex(1);
    EXPECT_EQ(changed.size(), 2);
}

TEST_F(SegmentedPickerTest, AVisibleLabelComesBeforeTheSegments)
{
    const int firstSegment = picker.segmentRect(0).left();
    picker.setLabelVisible(true);
    picker.resize(picker.sizeHint());
    EXPECT_GT(picker.segmentRect(0).left(), firstSegment);
    EXPECT_EQ(picker.accessibleName(), QStringLiteral("Who"));
    click(0);
    EXPECT_EQ(picker.currentIndex(), 0);
}

TEST_F(SegmentedPickerTest, APressDraggedOffItsSegmentPicksNothing)
{
    picker.setCurrentIndex(0);
    QTest::mousePress(&picker, Qt::LeftButton, {}, picker.segmentRect(2).center());
    QTest::mouseRelease(&picker, Qt::LeftButton, {}, picker.segmentRect(1).center());
    EXPECT_EQ(picker.currentIndex(), 0);
    EXPECT_TRUE(activated.isEmpty());
}
