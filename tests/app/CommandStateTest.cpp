// The enabled, checked and pressed states of the commands as the program
// passes between stopped and running, with and without an open world.

#include "tests/app/MainWindowFixture.h"

#include <QAction>
#include <QTimer>
#include <QToolButton>
#include <ostream>

namespace {

// Drives the main window through sequences of file and run commands and compares a snapshot of its
// command states with the one expected. A scenario lists steps and a final snapshot; the
// parameterized test carries out the steps on a fresh form, and StatesOf reads the form into this
// struct while checking what must hold in every state. Four named snapshots, stopped or running
// and with or without a world, cover all the scenarios. The last tests look at the robot's
// velocities, the popup menu and cancelled dialogs.
struct TCommandStates {
    bool New, Open, Merge, Info, Start, Stop, Pos, SBStartDown, SBStopDown, Timer, WorldLoaded;
    bool operator==(const TCommandStates&) const = default;
};

// Lets a failed comparison print each state by name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const TCommandStates& s)
{
    return out << "New " << s.New << " Open " << s.Open << " Merge " << s.Merge << " Info " << s.Info << " Start "
               << s.Start << " Stop " << s.Stop << " Pos " << s.Pos << " SBStart down " << s.SBStartDown
               << " SBStop down " << s.SBStopDown << " Timer " << s.Timer << " WorldLoaded " << s.WorldLoaded;
}

// Does more than read: each call also fails the test if a speed button disagrees with its action,
// or if a command that a run must leave enabled is not.
TCommandStates StatesOf(const TMainForm& f)
{
    // Shared items must agree with their twins.
    EXPECT_EQ(f.SBNewButton->isEnabled(), f.FileNewItem->isEnabled());
    EXPECT_EQ(f.SBOpenButton->isEnabled(), f.FileOpenItem->isEnabled());
    EXPECT_EQ(f.SBStartButton->isChecked(), f.SBStart->isChecked());
    EXPECT_EQ(f.SBStopButton->isChecked(), f.SBStop->isChecked());
    // Never changed by a run.
    EXPECT_TRUE(f.FileExitItem->isEnabled());
    EXPECT_TRUE(f.RobotInfoItem->isEnabled());
    EXPECT_TRUE(f.PopInfo->isEnabled());
    EXPECT_TRUE(f.TraceClearItem->isEnabled());
    EXPECT_TRUE(f.SBStart->isEnabled());
    EXPECT_TRUE(f.SBStop->isEnabled());
    // Recording, drawing a record and saving the picture work in every state.
    EXPECT_TRUE(f.TraceOnfileItem->isEnabled());
    EXPECT_TRUE(f.TraceDrawfileItem->isEnabled());
    EXPECT_TRUE(f.FileSavePictureItem->isEnabled());
    // The order must follow the members of TCommandStates. All are bool, so the compiler would not
    // notice two that were swapped.
    return {f.FileNewItem->isEnabled(),
            f.FileOpenItem->isEnabled(),
            f.FileMergeItem->isEnabled(),
            f.FileInfoItem->isEnabled(),
            f.RobotStartItem->isEnabled(),
            f.RobotStopItem->isEnabled(),
            f.RobotPosItem->isEnabled(),
            f.SBStart->isChecked(),
            f.SBStop->isChecked(),
            f.Timer->isActive(),
            f.WorldLoaded};
}

// Positional, in the order of TCommandStates. Stopped without a world, Merge and Info are off
// because they need one. A run turns off the file commands, Start and Pos, whether or not a world
// is open, so the two running rows differ only in WorldLoaded.
constexpr TCommandStates Stopped{true, true, false, false, true, false, true, false, true, false, false};
constexpr TCommandStates StoppedWithWorld{true, true, true, true, true, false, true, false, true, false, true};
constexpr TCommandStates Running{false, false, false, false, false, true, false, true, false, true, false};
constexpr TCommandStates RunningWithWorld{false, false, false, false, false, true, false, true, false, true, true};

// Start and Stop call the form's methods directly, while ClickStart and ClickStop go through the
// speed buttons, whose checked state a click could upset.
enum class TStep { New, Open, Merge, Start, Stop, ClickStart, ClickStop };

struct TScenario {
    const char* Name;
    std::vector<TStep> Steps;
    TCommandStates Expected;
};

// Each name becomes part of a test's name, so names must be unique and hold only letters and
// digits.
const TScenario Scenarios[] = {
    {"AtStart", {}, Stopped},
    {"New", {TStep::New}, Stopped},
    {"Open", {TStep::Open}, StoppedWithWorld},
    {"OpenThenMerge", {TStep::Open, TStep::Merge}, StoppedWithWorld},
    {"OpenThenNew", {TStep::Open, TStep::New}, Stopped},
    {"Start", {TStep::Start}, Running},
    {"OpenThenStart", {TStep::Open, TStep::Start}, RunningWithWorld},
    {"StartStopWithoutWorld", {TStep::Start, TStep::Stop}, Stopped},
    {"OpenStartStop", {TStep::Open, TStep::Start, TStep::Stop}, StoppedWithWorld},
    {"OpenNewStartStop", {TStep::Open, TStep::New, TStep::Start, TStep::Stop}, Stopped},
    {"SecondStart", {TStep::Start, TStep::Start}, Running},
    {"SecondStop", {TStep::Stop, TStep::Stop}, Stopped},
    {"StartButtonDuringRun", {TStep::ClickStart, TStep::ClickStart}, Running},
    {"StopButtonWhileStopped", {TStep::ClickStop}, Stopped},
    {"ButtonsStartThenStop", {TStep::Open, TStep::ClickStart, TStep::ClickStop}, StoppedWithWorld},
};

class CommandStateTest : public MainWindowTest, public ::testing::WithParamInterface<TScenario> {};

TEST_P(CommandStateTest, FollowsRunAndWorld)
{
    const QString world = Write("room.wld", "300 200\n10 10 50 50\n");
    for (TStep step : GetParam().Steps) {
        switch (step) {
            case TStep::New:
                Form->FileNew();
                break;
            case TStep::Open:
                Open(world);
                break;
            case TStep::Merge:
                Merge(world);
                break;
            case TStep::Start:
                Form->RobotStart();
                break;
            case TStep::Stop:
                Form->RobotStop();
                break;
            case TStep::ClickStart:
                // StartButtonDuringRun clicks twice: the second click must leave the button down
                // and the run going, not toggle either.
                Form->SBStartButton->click();
                break;
            case TStep::ClickStop:
                Form->SBStopButton->click();
                break;
        }
        Settle();
    }
    EXPECT_EQ(StatesOf(*Form), GetParam().Expected);
    // The steps must also pass without any error being reported, even where the states come out
    // right.
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CommandStateTest, ::testing::ValuesIn(Scenarios),
                         [](const auto& info) { return std::string(info.param.Name); });

// Starting must not touch the velocities and stopping must zero them, even when nothing is
// running: the second half sets 5, 5 on a stopped robot and expects the Stop button to clear the
// speed.
TEST_F(MainWindowTest, StopZeroesTheVelocitiesAgainAndStartKeepsThem)
{
    Form->Robot->SetVelocity(20, 30);
    Form->RobotStart();
    EXPECT_DOUBLE_EQ(Form->Robot->GetSpeed(), 20);
    Form->RobotStop();
    EXPECT_EQ(Form->Robot->GetSpeed(), 0);
    EXPECT_EQ(Form->Robot->GetTurnRate(), 0);
    Form->Robot->SetVelocity(5, 5);
    Form->SBStopButton->click();  // already down: stays down, still stops
    EXPECT_TRUE(Form->SBStop->isChecked());
    EXPECT_EQ(Form->Robot->GetSpeed(), 0);
}

TEST_F(MainWindowTest, PopupRunsTheSameStartAndStop)
{
    // Found by position, so Start and Stop must stay the first two entries. value() gives null
    // when the list is shorter, which the ASSERT catches before the pointers are used.
    QAction* popStart = Form->PopupMenu->actions().value(0);
    QAction* popStop = Form->PopupMenu->actions().value(1);
    ASSERT_TRUE(popStart && popStop);
    EXPECT_EQ(popStart->text(), "&Start");
    EXPECT_EQ(popStop->text(), "S&top");
    EXPECT_FALSE(popStop->isEnabled());
    popStart->trigger();
    EXPECT_TRUE(Form->Running());
    EXPECT_FALSE(popStart->isEnabled());
    EXPECT_TRUE(popStop->isEnabled());
    popStop->trigger();
    EXPECT_FALSE(Form->Running());
}

TEST_F(MainWindowTest, CancelledDialogChangesNothing)
{
    const QString world = Write("room.wld", "300 200\n10 10 50 50\n");
    Open(world);
    const QSize size = Form->Client->size();
    // An empty name stands for a cancelled dialog.
    Open(QString());
    Merge(QString());
    // Three titles show that the cancelled dialogs were really asked for, so the unchanged state
    // below is not merely a command that did nothing.
    EXPECT_EQ(Titles, QStringList({"Open", "Open", "Merge"}));
    EXPECT_TRUE(Form->WorldLoaded);
    // Still the one from room.wld: the cancelled Open has not cleared it and the cancelled Merge
    // has added nothing.
    EXPECT_EQ(Form->World.Count, 1);
    EXPECT_EQ(Form->Client->size(), size);
}

}  // namespace
