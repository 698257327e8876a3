// A world file that fails to load, through the real Open and Merge commands:
// nothing of it is kept, and the window, its picture and World > Information
// agree on the world that is there.

#include "tests/app/MainWindowFixture.h"

#include "app/windows/WorldForm.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTimer>

namespace {

// 300 x 200 with one obstacle, then a fault: today's world must not change.
const QByteArray HalfGood = "300 200\n100 100 120 120\n5 5 x 9\n";

// What World > Information shows, read from the dialog itself.
QStringList InformationShown(TMainForm* form)
{
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->accept();
    });
    form->FileInfoItem->trigger();
    return {WorldForm->EdtName->text(), WorldForm->EdtDim->text(), WorldForm->EdtObst->text()};
}

TEST_F(MainWindowTest, FailedOpenKeepsNothingOfTheFile)
{
    const QString good = Write("good.wld", "400 300\n10 10 50 50\n");
    Open(good);
    Settle();
    const QSize size = Form->Client->size();

    Open(Write("half.wld", HalfGood));
    Settle();

    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_FALSE(Form->WorldLoaded);
    EXPECT_EQ(Form->World.Count, 0);
    EXPECT_EQ(Form->World.Width, 400);  // as Clear left it: the file's size never applied
    EXPECT_EQ(Form->World.Name, good);
    EXPECT_FALSE(Form->FileMergeItem->isEnabled());
    EXPECT_FALSE(Form->FileInfoItem->isEnabled());
    EXPECT_EQ(Form->Client->size(), size);
    EXPECT_EQ(WorldPixel(20, 20), clWhite);
    EXPECT_EQ(WorldPixel(110, 110), clWhite);
}

struct TBadMerge {
    const char* Name;
    const char* File;
    QByteArray Content;
};

class FailedMergeTest : public MainWindowTest, public ::testing::WithParamInterface<TBadMerge> {};

TEST_P(FailedMergeTest, LeavesTheWorldExactlyAsItWas)
{
    const QString good = Write("good.wld", "400 300\n10 10 50 50\n");
    Open(good);
    Settle();
    const QSize size = Form->Client->size();
    const QStringList shownBefore = InformationShown(Form);
    ASSERT_EQ(shownBefore, QStringList({good, QStringLiteral("400 \u00D7 300"), "1"}));

    Merge(Write(GetParam().File, GetParam().Content));
    Settle();

    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    EXPECT_TRUE(Form->WorldLoaded);
    EXPECT_EQ(Form->World.Name, good);
    EXPECT_EQ(Form->World.Width, 400);
    EXPECT_EQ(Form->World.Height, 300);
    EXPECT_EQ(Form->World.Count, 1);
    EXPECT_EQ(Form->World.Picture(), nullptr);
    EXPECT_EQ(Form->Client->size(), size);
    EXPECT_EQ(WorldPixel(20, 20), clBlack);
    EXPECT_EQ(WorldPixel(110, 110), clWhite);
    EXPECT_TRUE(Form->FileInfoItem->isEnabled());
    EXPECT_EQ(InformationShown(Form), shownBefore);
}

INSTANTIATE_TEST_SUITE_P(Files, FailedMergeTest,
                         ::testing::Values(TBadMerge{"TextWithALetter", "half.wld", HalfGood},
                                           TBadMerge{"TextOutOfRange", "range.wld",
                                                     "300 200\n100 100 120 120\n1 2 3 99999999999\n"},
                                           TBadMerge{"DamagedBitmap", "bad.bmp", "BM this is no bitmap"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
