// "Select Robot": the number of one of several robots, typed or stepped.

#include "app/windows/RobotSelectForm.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

TEST(RobotSelectForm, EveryTextFitsWithTheMostRobots)
{
    TRobotSelectForm dialog(10000, 9999);
    EXPECT_EQ(dialog.windowTitle(), "Select Robot");
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.LblCount->text(), "of 10000");
    for (QLabel* label : {dialog.LblRobot, dialog.LblCount}) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text().remove('&')), label->width());
        EXPECT_LE(label->geometry().right(), dialog.Bevel->geometry().right());
    }
    EXPECT_LT(dialog.LblRobot->geometry().right(), dialog.EdtRobot->x());
    EXPECT_LT(dialog.EdtRobot->geometry().right(), dialog.LblCount->x());
    EXPECT_EQ(dialog.LblRobot->buddy(), dialog.EdtRobot);
    // The widest number shows whole in the box.
    const QLineEdit* edit = dialog.EdtRobot->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_LE(edit->fontMetrics().horizontalAdvance("10000"), edit->width());
    EXPECT_TRUE(dialog.BtnOk->isDefault());
}

TEST(RobotSelectForm, TakesANumberOfTheRobotsOnly)
{
    const struct {
        const char* Typed;  // after the selection, which is all selected
        int Number;
    } cases[] = {{"4", 4}, {"12", 12}, {"13", 1}, {"0", 3}, {"x", 3}};
    for (const auto& c : cases) {
        TRobotSelectForm dialog(12, 3);
        EXPECT_EQ(dialog.Number(), 3);
        dialog.EdtRobot->selectAll();
        QTest::keyClicks(dialog.EdtRobot, c.Typed);
        EXPECT_EQ(dialog.Number(), c.Number) << c.Typed;
    }
    // A selection beyond the robots shows the last.
    EXPECT_EQ(TRobotSelectForm(2, 7).Number(), 2);
}

}  // namespace
