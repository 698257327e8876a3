// The commands of the main window and the states of their items.

#include "app/MainForm.h"

#include "app/AboutBox.h"
#include "app/ClientArea.h"
#include "app/Forms.h"
#include "app/HelpViewer.h"
#include "app/windows/OnScreen.h"
#include "app/windows/RobotInfoForm.h"
#include "app/windows/RobotPosForm.h"
#include "app/windows/WorldForm.h"
#include "host/ErrorReport.h"

#include <QAction>

// Everything that follows the run state. New, Open and Merge change the world,
// so they are offered only while stopped; Merge and Information also need an
// open world.
void TMainForm::ShowRunState(bool running)
{
    FileNewItem->setEnabled(!running);   // also SBNew
    FileOpenItem->setEnabled(!running);  // also SBOpen
    FileMergeItem->setEnabled(!running && WorldLoaded);
    FileInfoItem->setEnabled(!running && WorldLoaded);
    RobotStartItem->setEnabled(!running);
    RobotStopItem->setEnabled(running);
    RobotPosItem->setEnabled(!running);
    PopStart->setEnabled(!running);
    PopStop->setEnabled(running);
    SBStart->setChecked(running);
    SBStop->setChecked(!running);
}

void TMainForm::ShowWorldCommands(bool enabled)
{
    FileMergeItem->setEnabled(enabled);
    FileInfoItem->setEnabled(enabled);
}

void TMainForm::SetTrace(QAction* item, QAction* pop, bool TRobot::*flag, bool on)
{
    item->setChecked(on);
    pop->setChecked(on);
    // Takes effect at the next step or sense; marks already drawn stay.
    for (int number = 1; number <= Simulation.RobotCount(); ++number) Simulation.RobotAt(number).*flag = on;
}

void TMainForm::ApplyTraces()
{
    for (int number = 1; number <= Simulation.RobotCount(); ++number) {
        TRobot& robot = Simulation.RobotAt(number);
        robot.ShowTrail = TraceRobotItem->isChecked();
        robot.ShowSonar = TraceSonarItem->isChecked();
        robot.ShowBumper = TraceBumperItem->isChecked();
    }
}

void TMainForm::FileNew()
{
    // The host tells the commands' state (WorldChanged) and senses.
    Host.NewWorld();
}

void TMainForm::FileOpen()
{
    const QString path = ChooseWorldFile(tr("Open"));
    if (path.isEmpty()) return;
    // A failed load keeps nothing of the file: as after New, the window shows
    // the cleared world and offers no Merge or Information; it keeps its size.
    const TLoadResult loaded = Host.OpenWorld(path);
    if (!loaded.Ok) ReportError(loaded.Message);
}

void TMainForm::FileMerge()
{
    const QString path = ChooseWorldFile(tr("Merge"));
    if (path.isEmpty()) return;
    const TLoadResult loaded = Host.MergeWorld(path);
    if (!loaded.Ok) ReportError(loaded.Message);
}

void TMainForm::FileInfo()
{
    if (!WorldForm) return;
    WorldForm->World = &World;
    const QRect frame = frameGeometry();
    PlaceOnScreen(*WorldForm, QPoint(frame.left() + 50, frame.top() + 100), this);
    WorldForm->exec();
}

void TMainForm::FileExit()
{
    // The clock stopped and the server closed with its connections; then the
    // window closes (Ended), which ends the program.
    Host.Exit();
}

void TMainForm::RobotStart()
{
    Host.Start();  // the run state shows through RunStateChanged
}

void TMainForm::RobotStop()
{
    // No repaint: the robot stays drawn where the last tick left it.
    Host.Stop();
}

void TMainForm::RobotPos()
{
    if (!RobotPosForm) return;
    // The selected robot's pose (the only robot's, with one).
    RobotPosForm->MainWindow = this;
    RobotPosForm->Robot = &SelectedRobot();
    RobotPosForm->RobotNumber = Selected();
    RobotPosForm->Simulation = &Simulation;
    const QRect frame = frameGeometry();
    PlaceOnScreen(*RobotPosForm, QPoint(frame.left() + 50, frame.top() + 100), this);
    RobotPosForm->exec();
    Sense();
}

void TMainForm::RobotInfo()
{
    if (!RobotInfoForm) return;
    // The window's show and hide handlers keep the marks and SBRobotInfo.
    if (RobotInfoForm->isVisible()) {
        RobotInfoForm->hide();
        return;
    }
    Simulation.Sense();
    RobotInfoForm->show();
}

void TMainForm::TraceRobot()
{
    SetTrace(TraceRobotItem, PopRobot, &TRobot::ShowTrail, !TraceRobotItem->isChecked());
}

void TMainForm::TraceSonar()
{
    SetTrace(TraceSonarItem, PopSonar, &TRobot::ShowSonar, !TraceSonarItem->isChecked());
}

void TMainForm::TraceBumper()
{
    SetTrace(TraceBumperItem, PopBumper, &TRobot::ShowBumper, !TraceBumperItem->isChecked());
}

void TMainForm::TraceClear()
{
    Repaint();
}

void TMainForm::HelpContents()
{
    ShowHelpContents();
}

void TMainForm::HelpSearch()
{
    ShowHelpSearch();
}

void TMainForm::HelpHowToUse()
{
    ShowHelpOnHelp();
}

void TMainForm::HelpAbout()
{
    if (AcercaDe) AcercaDe->exec();
}
