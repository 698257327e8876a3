// The extended requests over real loopback connections, against the main
// window on the offscreen platform in the sample room: silence without the
// options, the malformed forms reported, T only in lock-step and only while
// the run is on, and the place request against the Position dialog driven by
// key and mouse events.

#include "app/ClientArea.h"
#include "app/Forms.h"
#include "app/MainForm.h"
#include "app/scripted/CommandLine.h"
#include "app/windows/RobotPosForm.h"
#include "host/ErrorReport.h"
#include "host/server/ExtendedRequests.h"
#include "remote/ExtendedProtocol.h"
#include "tests/support/RunUntil.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

namespace {

constexpr int TimeoutMs = 5000;
// How long a request is given to be answered before it counts as unanswered.
constexpr int SilenceMs = 150;

// The robot's state as far as a request can change it, and the tick count.
struct TSnapshot {
    double X, Y, Heading, Speed, TurnRate;
    std::vector<int> Sonars;
    std::vector<bool> Bumpers;
    quint64 Ticks;
    bool operator==(const TSnapshot&) const = default;
};

TSnapshot Snap()
{
    const TRobot& robot = *MainForm->Robot;
    TSnapshot s{robot.X, robot.Y, robot.Heading, robot.Speed, robot.TurnRate, {}, {}, MainForm->Timer->Ticks()};
    s.Sonars.assign(robot.SonarRange, robot.SonarRange + SonarCount);
    s.Bumpers.assign(robot.BumperHit, robot.BumperHit + BumperCount);
    return s;
}

class ExtendedRequestsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Client.reset();
        DestroyForms();
        TErrorReport::Instance().Reset();
    }

    // The windows as the command line sets them up, in the sample room, with
    // everything queued carried out; connect: a client is served.
    void Start(const QStringList& options, bool connect = true)
    {
        QLocale::setDefault(QLocale::c());  // the dialog's numbers as the wire writes them
        const TCommandLine parsed = ParseCommandLine(QStringList{"pranvik", "--port", "0"} + options);
        ASSERT_FALSE(parsed.Exit) << parsed.Error.toStdString();
        CreateForms(parsed.Settings);
        MainForm->ChooseWorldFile = [](const QString&) {
            return QStringLiteral(PRANVIK_SOURCE_DIR "/worlds/room.wld");
        };
        MainForm->FileOpen();
        Settle();
        TErrorReport::Instance().Reset();
        if (!connect) return;
        Client = std::make_unique<QTcpSocket>();
        Client->connectToHost(QHostAddress::LocalHost, MainForm->ServerSocket->serverPort());
        ASSERT_TRUE(RunUntil([] { return MainForm->ClientConnected; }));
    }

    static void Settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // The reply to chunk: at least length bytes, and whatever else comes
    // within a short while (nothing, when the request is answered in step).
    QByteArray Ask(const QByteArray& chunk, qint64 length)
    {
        Client->write(chunk);
        Client->flush();
        EXPECT_TRUE(RunUntil([&] { return Client->bytesAvailable() >= length; })) << chunk.constData();
        RunUntil([] { return false; }, 20);
        return Client->readAll();
    }

    // Sends chunk and expects no reply.
    void ExpectNoReply(const QByteArray& chunk)
    {
        Client->write(chunk);
        Client->flush();
        RunUntil([] { return false; }, SilenceMs);
        EXPECT_EQ(Client->readAll(), QByteArray()) << chunk.toHex().constData();
    }

    std::unique_ptr<QTcpSocket> Client;
};

TEST_F(ExtendedRequestsTest, WithoutTheOptionsTheLettersAreSilence)
{
    Start({});
    const TSnapshot before = Snap();
    for (const QByteArray chunk : {"T", "T0005", "L015000050000000", "L0100000600000000", "Q", "T0000", "Labc",
                                   "G0200 150", "G0200 1500005", "G", "N015000050000000", "N"})
        ExpectNoReply(chunk);
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);
    EXPECT_EQ(Snap().X, before.X);
    EXPECT_EQ(Snap().Heading, before.Heading);
    // The next request is answered in step.
    EXPECT_EQ(Ask("P", 16), "P015000050000000");
}

TEST_F(ExtendedRequestsTest, NewTrialIsSilenceWithoutTrials)
{
    Start({"--lockstep"});
    for (const QByteArray chunk : {"N015000050000000", "N", "Nxyz"}) ExpectNoReply(chunk);
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);
    EXPECT_EQ(Ask("T", 1), "T");
}

TEST_F(ExtendedRequestsTest, EachRequestDoesWhatItSays)
{
    Start({"--lockstep"});
    QByteArray state = Ask("Q", StateReplyLength);
    EXPECT_EQ(state, FormatStateReply("Q", 0, *MainForm->Robot));
    EXPECT_TRUE(state.startsWith("Q0000000000"));
    EXPECT_TRUE(state.endsWith("015000050000000"));

    EXPECT_EQ(Ask("V0200 000", 1), "V");
    int steps = 0;
    QObject::connect(MainForm, &TMainForm::Stepped, [&] { ++steps; });
    EXPECT_EQ(Ask("T", 1), "T");
    EXPECT_EQ(Ask("T0005", 1), "T");
    // Six timer ticks, 2 pixels each, and none of its own in between.
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(MainForm->Timer->Ticks(), 6u);
    EXPECT_DOUBLE_EQ(MainForm->Robot->GetX(), 162);
    RunUntil([] { return false; }, 150);
    EXPECT_EQ(MainForm->Timer->Ticks(), 6u);

    state = Ask("Qx", StateReplyLength + 1);
    EXPECT_EQ(state, FormatStateReply("Qx", 6, *MainForm->Robot));
    EXPECT_TRUE(state.startsWith("Qx0000000006"));

    // A long advance runs in slices; its reply comes once the last has run.
    EXPECT_EQ(Ask("T9999", 1), "T");
    EXPECT_EQ(MainForm->Timer->Ticks(), 6u + 9999u);

    EXPECT_EQ(Ask("L0120000600-0900", 1), "L");
    EXPECT_EQ(Ask("P", 16), "P0120000600-0900");
    EXPECT_EQ(MainForm->Robot->GetSpeed(), 0);
    EXPECT_EQ(TErrorReport::Instance().Count(), 0);
}

TEST_F(ExtendedRequestsTest, MalformedRequestsAreSilentAndReported)
{
    Start({"--lockstep"});
    const std::pair<QByteArray, QString> malformed[] = {
        {"T0000", "'0000' is not a valid tick count (1 to 9999)"},
        {"T-005", "'-005' is not a valid tick count (1 to 9999)"},
        {"T5\n", "'5\n' is not a valid integer value"},
        {"Tabcd", "'abcd' is not a valid integer value"},
        {"L", "'' is not a valid floating point value"},
        {"L0150000500", "'' is not a valid floating point value"},
        {"L01500000500000\n", "'0000\n' is not a valid floating point value"},
        {"L0150000500nan  ", "'nan  ' is not a valid floating point value"},
        {"L9e99900050000000", "'9e999' is out of range: a position and a heading must be finite numbers"},
        {"G", "'' is not a valid floating point value"},
        {"G0200x150", "'x150' is not a valid floating point value"},
        {"G0200 150\n", "'\n' is not a valid integer value"},
        {"G0200 1500000", "'0000' is not a valid tick count (1 to 9999)"},
        {"G9e99 1500001",
         "'9e99' is out of range: a speed and a turn rate lie from -999 to 9999 tenths (-99.9 to 999.9)"},
        {"G0100015", "'015' is not four characters: G's turn rate fills positions 6 to 9, before its tick count"},
    };
    MainForm->Robot->SetVelocity(20, 10);
    const TSnapshot before = Snap();
    for (const auto& [chunk, error] : malformed) {
        TErrorReport::Instance().Reset();
        ExpectNoReply(chunk);
        EXPECT_EQ(TErrorReport::Instance().Count(), 1) << chunk.toHex().constData();
        EXPECT_EQ(TErrorReport::Instance().Last(), error) << chunk.toHex().constData();
        EXPECT_EQ(Snap(), before) << chunk.toHex().constData();
    }
    EXPECT_EQ(Ask("T", 1), "T");
}

// --refuse-place: L is refused whatever its fields, N once the client has
// driven the robot; both are reported and announced for the record, and
// change nothing. A client that has only read may start a trial.
TEST_F(ExtendedRequestsTest, RefusePlaceRefusesLAndNFromADriver)
{
    Start({"--lockstep", "--refuse-place"});
    quint64 trials = 0;
    MainForm->Extended->NewTrial = [&](double x, double y, double heading) -> std::optional<quint64> {
        MainForm->Simulation.StartTrial(x, y, heading);
        return ++trials;
    };
    QStringList refused;
    QObject::connect(MainForm->Extended, &TExtendedRequests::Refused,
                     [&](const QString& message) { refused << message; });

    EXPECT_EQ(Ask("B", 2), "B0");
    EXPECT_EQ(Ask("N012000060000000", TrialReplyLength), "N0000000001");
    EXPECT_EQ(Ask("G0200 0000002", StateReplyLength).left(11), "G0000000002");
    const TSnapshot driven = Snap();
    const std::pair<QByteArray, QString> rows[] = {
        {"L0440001200-0900", "'L0440001200-0900': placing the robot is refused in this run (--refuse-place)"},
        {"Labc", "'Labc': placing the robot is refused in this run (--refuse-place)"},
        {"N044000120000900",
         "'N044000120000900': a client that has driven the robot may not start a trial in this "
         "run (--refuse-place)"},
    };
    for (const auto& [chunk, error] : rows) {
        TErrorReport::Instance().Reset();
        ExpectNoReply(chunk);
        EXPECT_EQ(TErrorReport::Instance().Last(), error) << chunk.constData();
        EXPECT_EQ(Snap(), driven) << chunk.constData();
    }
    EXPECT_EQ(refused, (QStringList{rows[0].second, rows[1].second, rows[2].second}));
    EXPECT_EQ(trials, 1u);

    // Any driving counts (A here); a new connection that only reads may start the next trial.
    Client.reset();
    ASSERT_TRUE(RunUntil([] { return !MainForm->ClientConnected; }));
    for (const char* drive : {"A", "V0000 000", "T"}) {
        Client = std::make_unique<QTcpSocket>();
        Client->connectToHost(QHostAddress::LocalHost, MainForm->ServerSocket->serverPort());
        ASSERT_TRUE(RunUntil([] { return MainForm->ClientConnected; }));
        EXPECT_EQ(Ask("Q", StateReplyLength).left(1), "Q");
        const QByteArray started = Ask("N015000050000000", TrialReplyLength);
        EXPECT_EQ(started, FormatTrialReply(trials));
        EXPECT_EQ(Ask(drive, 1), QByteArray(drive).left(1));
        ExpectNoReply("N015000050000000");
        Client.reset();
        ASSERT_TRUE(RunUntil([] { return !MainForm->ClientConnected; }));
    }
    EXPECT_EQ(trials, 4u);
}

TEST_F(ExtendedRequestsTest, TInRealTimeIsMalformedWhileLAndQWork)
{
    Start({"--extended", "--speed", "0.001"});  // a tick every 100 s: none during the test
    for (const QByteArray chunk : {"T", "T0005", "G0200 150", "G0200 1500005"}) {
        TErrorReport::Instance().Reset();
        ExpectNoReply(chunk);
        EXPECT_EQ(TErrorReport::Instance().Count(), 1);
        EXPECT_TRUE(TErrorReport::Instance().Last().contains("only in lock-step"))
            << TErrorReport::Instance().Last().toStdString();
    }
    EXPECT_EQ(MainForm->Timer->Ticks(), 0u);
    EXPECT_EQ(MainForm->Robot->GetSpeed(), 0);  // a G refused is refused whole
    EXPECT_EQ(Ask("L0120000600-0900", 1), "L");
    EXPECT_TRUE(Ask("Q", StateReplyLength).endsWith("0120000600-0900"));
}

TEST_F(ExtendedRequestsTest, TWhileTheUserHasStoppedTheRunIsRefused)
{
    Start({"--lockstep"});
    QTest::mouseClick(MainForm->SBStopButton, Qt::LeftButton);
    ASSERT_FALSE(MainForm->Running());
    for (const QByteArray chunk : {"T", "G0200 150"}) {
        TErrorReport::Instance().Reset();
        ExpectNoReply(chunk);
        EXPECT_EQ(TErrorReport::Instance().Count(), 1);
        EXPECT_TRUE(TErrorReport::Instance().Last().contains("the run is stopped"));
    }
    EXPECT_EQ(MainForm->Robot->GetSpeed(), 0);
    // Still served: the other requests are answered, and Start lets T go on.
    EXPECT_EQ(Ask("Q", StateReplyLength).left(11), "Q0000000000");
    QTest::mouseClick(MainForm->SBStartButton, Qt::LeftButton);
    EXPECT_EQ(Ask("T", 1), "T");
    EXPECT_EQ(MainForm->Timer->Ticks(), 1u);

    // Stop pressed while a long T runs ends it there, with its reply.
    Client->write("T9999");
    ASSERT_TRUE(RunUntil([] { return MainForm->Timer->Ticks() > 1; }));
    QTest::mouseClick(MainForm->SBStopButton, Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] { return Client->bytesAvailable() >= 1; }));
    EXPECT_EQ(Client->readAll(), "T");
    const quint64 ticks = MainForm->Timer->Ticks();
    EXPECT_LT(ticks, 1u + 9999u);
    RunUntil([] { return false; }, 50);
    EXPECT_EQ(MainForm->Timer->Ticks(), ticks);
}

// The dialog's texts and the place request's fields for the same pose, and
// the error both report when they refuse it (empty: accepted).
struct PlaceRow {
    QString X, Y, Heading;
    QByteArray Fields;
    QString Error;
};

const PlaceRow PlaceRows[] = {
    {"123.4", "60.5", "45", "012340060500450", ""},
    {"250", "180", "0", "025000180000000", ""},   // beside the middle block
    {"15", "100", "180", "001500100001800", ""},  // bumpers on the left wall
    {"440", "120", "-90", "0440001200-0900", ""},
    {"-3.5", "9999.9", "-999.9", "-003599999-9999", ""},
    {"150", "50", "9e999", "01500005009e999",
     "'9e999' is out of range: a position and a heading must be finite numbers"},
    {"abcde", "50", "0", "abcde0050000000", "'abcde' is not a valid floating point value"},
};

// What the Position dialog leaves, typed and confirmed with key and mouse
// events: the robot, the error reported (if any), and the surface without
// the robot's image (drawn by the repaint while stopped; a run's repaint
// leaves it to the next tick).
struct TPlaced {
    TSnapshot State;
    QString Error;
    QImage Surface;
};

TPlaced PlacedByTheDialog(const PlaceRow& row)
{
    QTimer::singleShot(0, RobotPosForm, [&] {
        for (auto [edit, text] : {std::pair{RobotPosForm->EdtX, row.X}, std::pair{RobotPosForm->EdtY, row.Y},
                                  std::pair{RobotPosForm->EdtA, row.Heading}}) {
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, text);
        }
        QTest::mouseClick(RobotPosForm->BtnOk, Qt::LeftButton);
    });
    MainForm->RobotPosItem->trigger();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    TPlaced placed{Snap(), TErrorReport::Instance().Last(), {}};
    if (placed.Error.isEmpty())
        MainForm->Robot->Draw(0, MainForm->SpeedBarHeight());  // its image, drawn again, is gone
    placed.Surface = MainForm->Surface.Image().copy();
    return placed;
}

TEST_F(ExtendedRequestsTest, PlaceEqualsThePositionDialog)
{
    for (const PlaceRow& row : PlaceRows) {
        SCOPED_TRACE(row.Fields.toStdString());
        ASSERT_EQ(row.Fields.size(), 15);
        Start({"--lockstep"});
        const TSnapshot before = Snap();
        if (row.Error.isEmpty()) {
            EXPECT_EQ(Ask("L" + row.Fields, 1), "L");
        } else {
            ExpectNoReply("L" + row.Fields);
            EXPECT_EQ(Snap(), before);  // nothing set, nothing sensed
        }
        Settle();
        const TPlaced byRequest{Snap(), TErrorReport::Instance().Last(), MainForm->Surface.Image().copy()};
        TearDown();

        Start({}, false);
        const TPlaced byDialog = PlacedByTheDialog(row);
        EXPECT_EQ(byRequest.Error, row.Error);
        EXPECT_EQ(byDialog.Error, row.Error);
        if (row.Error.isEmpty()) {
            EXPECT_EQ(byRequest.State, byDialog.State);
            EXPECT_TRUE(byRequest.Surface == byDialog.Surface);
        } else {
            // The dialog's command senses after it closes, whatever it did.
            EXPECT_EQ(std::tie(byDialog.State.X, byDialog.State.Y, byDialog.State.Heading),
                      std::tie(before.X, before.Y, before.Heading));
        }
        TearDown();
    }
}

}  // namespace
