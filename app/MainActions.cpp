// The commands of the main menu, the context menu and the speed bar: one
// QAction per command, shared wherever a menu item and a speed button run the
// same command with the same hint. The popup's items have no hints, so they
// are actions of their own.

#include "app/MainForm.h"

#include "app/ClientArea.h"
#include "app/Glyphs.h"
#include "host/Guarded.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolButton>

namespace {

// Menus in which a disabled item can be highlighted like any other, so that
// its hint shows in the status bar.
class TMenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// hint: the long hint, shown in status panel 1; tip: the button's tool-tip.
QAction* MakeAction(QObject* owner, const char* name, const QString& caption, const QString& hint,
                    const QString& tip = QString())
{
    auto* action = new QAction(caption, owner);
    action->setObjectName(QLatin1String(name));
    action->setStatusTip(hint);
    if (!tip.isEmpty()) action->setToolTip(tip);
    // Glyphs are for the speed bar; the menus show text only.
    action->setIconVisibleInMenu(false);
    return action;
}

}  // namespace

void TMainForm::CreateActions()
{
    // Runs a command so that a failure inside it is reported, not thrown.
    auto bind = [this](QAction* action, void (TMainForm::*handler)()) {
        connect(action, &QAction::triggered, this, [this, handler] { Guarded([&] { (this->*handler)(); }); });
    };

    // Shortcuts as the desktop has them where it has one (Open, Quit, Help);
    // none of them is an arrow key or Space, which drive the robot.
    FileNewItem = MakeAction(this, "FileNewItem", tr("&New"), tr("Create a new empty world"), tr("New"));
    FileNewItem->setIcon(SpeedButtonGlyph(TGlyph::New));
    bind(FileNewItem, &TMainForm::FileNew);
    FileOpenItem = MakeAction(this, "FileOpenItem", tr("&Open..."), tr("Open an existing world"), tr("Open"));
    FileOpenItem->setIcon(SpeedButtonGlyph(TGlyph::Open));
    FileOpenItem->setShortcut(QKeySequence::Open);
    bind(FileOpenItem, &TMainForm::FileOpen);
    FileMergeItem = MakeAction(this, "FileMergeItem", tr("&Merge..."), tr("Merge an existing world"));
    FileMergeItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    bind(FileMergeItem, &TMainForm::FileMerge);
    FileInfoItem =
        MakeAction(this, "FileInfoItem", tr("&Information..."), tr("Show information about the current world"));
    bind(FileInfoItem, &TMainForm::FileInfo);
    FileSavePictureItem = MakeAction(this, "FileSavePictureItem", tr("Save &picture..."),
                                     tr("Save the world, the traces and the robot as a picture"));
    bind(FileSavePictureItem, &TMainForm::FileSavePicture);
    FileExitItem = MakeAction(this, "FileExitItem", tr("E&xit"), tr("Exit Pranvik"));
    FileExitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    bind(FileExitItem, &TMainForm::FileExit);

    RobotStartItem = MakeAction(this, "RobotStartItem", tr("&Start"), tr("Start robot simulation"));
    RobotStartItem->setShortcut(QKeySequence(Qt::Key_F5));
    bind(RobotStartItem, &TMainForm::RobotStart);
    RobotStopItem = MakeAction(this, "RobotStopItem", tr("S&top"), tr("Stop robot simulation"));
    RobotStopItem->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
    bind(RobotStopItem, &TMainForm::RobotStop);
    RobotPosItem = MakeAction(this, "RobotPosItem", tr("&Position..."), tr("Modify robot position"));
    bind(RobotPosItem, &TMainForm::RobotPos);
    // Checked exactly while the information window is shown: its show and hide
    // handlers set the mark, which also presses and releases SBRobotInfo.
    RobotInfoItem = MakeAction(this, "RobotInfoItem", tr("&Information..."), tr("Show robot internal information"),
                               tr("Information"));
    RobotInfoItem->setIcon(SpeedButtonGlyph(TGlyph::RobotInfo));
    RobotInfoItem->setCheckable(true);
    RobotInfoItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    bind(RobotInfoItem, &TMainForm::RobotInfo);
    // Shown only while there are several robots (ShowSelection).
    RobotSelectItem =
        MakeAction(this, "RobotSelectItem", tr("Se&lect..."), tr("Select the robot to place, drive and watch"));
    RobotSelectItem->setVisible(false);
    bind(RobotSelectItem, &TMainForm::RobotSelect);
    PopInfo = MakeAction(this, "PopInfo", tr("Robot &Information..."), QString());
    PopInfo->setCheckable(true);
    bind(PopInfo, &TMainForm::RobotInfo);

    // A trace pair: the item clicked has already taken its new mark, which
    // the other item and the robot's flag then follow.
    TraceRobotItem = MakeAction(this, "TraceRobotItem", tr("&Robot"), tr("Trace robot trajectory"));
    TraceSonarItem = MakeAction(this, "TraceSonarItem", tr("S&onar"), tr("Trace sonar activity"));
    TraceBumperItem = MakeAction(this, "TraceBumperItem", tr("&Bumper"), tr("Trace bumper activity"));
    PopRobot = MakeAction(this, "PopRobot", tr("Trace &Robot"), QString());
    PopSonar = MakeAction(this, "PopSonar", tr("Trace S&onar"), QString());
    PopBumper = MakeAction(this, "PopBumper", tr("Trace &Bumper"), QString());
    for (QAction* trace : {TraceRobotItem, TraceSonarItem, TraceBumperItem, PopRobot, PopSonar, PopBumper})
        trace->setCheckable(true);
    TraceRobotItem->setChecked(true);
    auto bindTrace = [this](QAction* item, QAction* pop, bool TRobot::*flag) {
        for (QAction* clicked : {item, pop})
            connect(clicked, &QAction::triggered, this,
                    [this, item, pop, flag](bool on) { SetTrace(item, pop, flag, on); });
    };
    bindTrace(TraceRobotItem, PopRobot, &TRobot::ShowTrail);
    bindTrace(TraceSonarItem, PopSonar, &TRobot::ShowSonar);
    bindTrace(TraceBumperItem, PopBumper, &TRobot::ShowBumper);

    // Checked while the run is recorded on file.
    TraceOnfileItem = MakeAction(this, "TraceOnfileItem", tr("On &file..."), tr("Trace data on file"));
    TraceOnfileItem->setCheckable(true);
    bind(TraceOnfileItem, &TMainForm::TraceOnfile);
    TraceDrawfileItem = MakeAction(this, "TraceDrawfileItem", tr("&Draw from file..."), tr("Draw data from file"));
    bind(TraceDrawfileItem, &TMainForm::TraceDrawfile);
    TraceClearItem = MakeAction(this, "TraceClearItem", tr("&Clear"), tr("Clear trace on display"));
    bind(TraceClearItem, &TMainForm::TraceClear);

    // Enabled and disabled with RobotStartItem and RobotStopItem; PopClear is
    // always enabled.
    PopStart = MakeAction(this, "PopStart", tr("&Start"), QString());
    bind(PopStart, &TMainForm::RobotStart);
    PopStop = MakeAction(this, "PopStop", tr("S&top"), QString());
    bind(PopStop, &TMainForm::RobotStop);
    PopClear = MakeAction(this, "PopClear", tr("&Clear"), QString());
    bind(PopClear, &TMainForm::TraceClear);

    HelpContentsItem = MakeAction(this, "HelpContentsItem", tr("&Contents"), tr("Display the help contents screen"));
    HelpContentsItem->setShortcut(QKeySequence::HelpContents);
    bind(HelpContentsItem, &TMainForm::HelpContents);
    HelpSearchItem =
        MakeAction(this, "HelpSearchItem", tr("&Search for Help On..."), tr("Search help file for a topic"));
    bind(HelpSearchItem, &TMainForm::HelpSearch);
    HelpHowToUseItem =
        MakeAction(this, "HelpHowToUseItem", tr("&How to Use Help"), tr("Help on using the help system"));
    bind(HelpHowToUseItem, &TMainForm::HelpHowToUse);
    HelpAboutItem = MakeAction(this, "HelpAboutItem", tr("&About..."), tr("Show program information"));
    bind(HelpAboutItem, &TMainForm::HelpAbout);

    // Checked = down. Exclusive: a button already down stays down when
    // clicked, and still runs its command.
    SBStart = MakeAction(this, "SBStart", tr("Start"), tr("Start robot simulation"), tr("Start"));
    SBStart->setIcon(SpeedButtonGlyph(TGlyph::Start));
    SBStop = MakeAction(this, "SBStop", tr("Stop"), tr("Stop robot simulation"), tr("Stop"));
    SBStop->setIcon(SpeedButtonGlyph(TGlyph::Stop));
    auto* runGroup = new QActionGroup(this);
    runGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (QAction* button : {SBStart, SBStop}) {
        button->setCheckable(true);
        runGroup->addAction(button);
    }
    bind(SBStart, &TMainForm::RobotStart);
    bind(SBStop, &TMainForm::RobotStop);
}

void TMainForm::CreateMenus()
{
    QMenu* fileMenu = menuBar()->addMenu(tr("&World"));
    fileMenu->setObjectName(QStringLiteral("FileMenu"));
    fileMenu->addAction(FileNewItem);
    fileMenu->addAction(FileOpenItem);
    fileMenu->addAction(FileMergeItem);
    fileMenu->addSeparator();
    fileMenu->addAction(FileInfoItem);
    fileMenu->addAction(FileSavePictureItem);
    fileMenu->addAction(FileExitItem);

    QMenu* robotMenu = menuBar()->addMenu(tr("&Robot"));
    robotMenu->setObjectName(QStringLiteral("RobotMenu"));
    robotMenu->addAction(RobotStartItem);
    robotMenu->addAction(RobotStopItem);
    robotMenu->addSeparator();
    robotMenu->addAction(RobotPosItem);
    robotMenu->addAction(RobotInfoItem);
    robotMenu->addAction(RobotSelectItem);

    QMenu* traceMenu = menuBar()->addMenu(tr("&Trace"));
    traceMenu->setObjectName(QStringLiteral("TraceMenu"));
    traceMenu->addAction(TraceRobotItem);
    traceMenu->addAction(TraceSonarItem);
    traceMenu->addAction(TraceBumperItem);
    traceMenu->addSeparator();
    traceMenu->addAction(TraceOnfileItem);
    traceMenu->addAction(TraceDrawfileItem);
    traceMenu->addSeparator();
    traceMenu->addAction(TraceClearItem);

    QMenu* helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->setObjectName(QStringLiteral("HelpMenu"));
    helpMenu->addAction(HelpContentsItem);
    helpMenu->addAction(HelpSearchItem);
    helpMenu->addAction(HelpHowToUseItem);
    helpMenu->addSeparator();
    helpMenu->addAction(HelpAboutItem);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    PopupMenu->addAction(PopStart);
    PopupMenu->addAction(PopStop);
    PopupMenu->addAction(PopInfo);
    PopupMenu->addSeparator();
    PopupMenu->addAction(PopRobot);
    PopupMenu->addAction(PopSonar);
    PopupMenu->addAction(PopBumper);
    PopupMenu->addAction(PopClear);

    // Made after the menus, so that it is destroyed after them. The base is a
    // style of the application's kind; the proxy owns it.
    auto* menuStyle = new TMenuStyle(QStyleFactory::create(style()->name()));
    menuStyle->setParent(this);
    for (QMenu* menu : {fileMenu, robotMenu, traceMenu, helpMenu, PopupMenu}) {
        menu->setStyle(menuStyle);
        // An open menu takes the mouse: the release of an aiming gesture
        // would never reach the client area.
        connect(menu, &QMenu::aboutToShow, this, &TMainForm::EndAiming);
    }
}

void TMainForm::CreateSpeedButtons()
{
    auto makeButton = [this](QAction* action, const char* name, int x) {
        auto* button = new QToolButton(SpeedBar);
        button->setObjectName(QLatin1String(name));
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        button->setIconSize(QSize(20, 20));
        button->setGeometry(x, 4, 25, 25);
        return button;
    };
    SBNewButton = makeButton(FileNewItem, "SBNew", 8);
    SBOpenButton = makeButton(FileOpenItem, "SBOpen", 32);
    SBStartButton = makeButton(SBStart, "SBStart", 60);
    SBStopButton = makeButton(SBStop, "SBStop", 84);
    SBRobotInfoButton = makeButton(RobotInfoItem, "SBRobotInfo", 108);
}
