// The command line turned into settings: each option's good values, the bad
// ones refused with a message naming the option, and the headless choice that
// is made before the application object exists.

#include "app/scripted/CommandLine.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace {

// Runs argument lists through ParseCommandLine and compares the outcome with expected settings, or
// with an exit status and message. Good and bad values stand in tables that one loop each walks,
// while the robots file, the help text and the early headless choice have tests of their own. This
// helper puts the program name in front, so the rows hold only what the user types. The headless
// tests go through WantsHeadless instead, which takes the raw argument array and depends on
// environment variables that a guard object sets and restores.
TCommandLine Parse(const QStringList& arguments)
{
    return ParseCommandLine(QStringList{"pranvik"} + arguments);
}

TEST(CommandLineTest, NoArgumentsGiveTheProgramAsItAlwaysWas)
{
    const TCommandLine parsed = Parse({});
    EXPECT_FALSE(parsed.Exit);
    // This equality alone would still pass if a default changed, since both sides would change
    // together. The literal values below pin the defaults themselves.
    EXPECT_EQ(parsed.Settings, TSettings{});
    const TSettings& s = parsed.Settings;
    EXPECT_FALSE(s.Headless);
    EXPECT_EQ(s.Port, 1040);
    EXPECT_EQ(s.ListenAddress, QHostAddress(QHostAddress::Any));
    EXPECT_EQ(s.StartX, 150);
    EXPECT_EQ(s.StartY, 50);
    EXPECT_EQ(s.StartHeading, 0);
    EXPECT_FALSE(s.Pace.Max);
    EXPECT_EQ(s.Pace.Factor, 1);
    EXPECT_TRUE(s.RecordPath.isEmpty() && s.SnapshotPath.isEmpty() && s.Worlds.isEmpty());
    EXPECT_FALSE(s.ExitWhenDone);
    EXPECT_FALSE(s.Extended);
    EXPECT_FALSE(s.Pace.LockStep);
    EXPECT_FALSE(s.Trials);
    EXPECT_FALSE(s.RefusePlace);
    EXPECT_EQ(s.MaxTicks, 0u);
    EXPECT_EQ(s.IdleSeconds, 0);
}

// One accepted command line. Expect edits a default TSettings, so a field that it leaves alone
// must come out of the parser at its default too.
struct GoodRow {
    QStringList Arguments;
    std::function<void(TSettings&)> Expect;  // what the defaults become
};

// The rows also fix what an option brings along: --lockstep and --trials each turn Extended on
// without --extended being given.
TEST(CommandLineTest, GoodValuesBecomeSettings)
{
    const std::vector<GoodRow> rows = {
        {{"--headless"}, [](TSettings& s) { s.Headless = true; }},
        {{"--port", "0"}, [](TSettings& s) { s.Port = 0; }},
        {{"--port=65535"}, [](TSettings& s) { s.Port = 65535; }},
        {{"--listen", "127.0.0.1"}, [](TSettings& s) { s.ListenAddress = QHostAddress::LocalHost; }},
        {{"--listen", "::1"}, [](TSettings& s) { s.ListenAddress = QHostAddress::LocalHostIPv6; }},
        {{"--pose", "-10.5,2e2,+90"}, [](TSettings& s) { s.StartX = -10.5, s.StartY = 200, s.StartHeading = 90; }},
        {{"--speed", "2.5"},
         [](TSettings& s) {
             // The braces give Max and then Factor. A number leaves Max false, and the word max
             // sets it with Factor staying at 1.
             s.Pace = {false, 2.5};
         }},
        {{"--speed", "max"},
         [](TSettings& s) {
             s.Pace = {true, 1};
         }},
        {{"--record", "-"}, [](TSettings& s) { s.RecordPath = "-"; }},
        {{"--record", "--headless"}, [](TSettings& s) { s.RecordPath = "--headless"; }},
        {{"--snapshot", "out.PNG"}, [](TSettings& s) { s.SnapshotPath = "out.PNG"; }},
        {{"--exit-when-done"}, [](TSettings& s) { s.ExitWhenDone = true; }},
        {{"--extended"}, [](TSettings& s) { s.Extended = true; }},
        {{"--extended", "--speed", "max"},
         [](TSettings& s) {
             s.Extended = true, s.Pace = {true, 1};
         }},
        {{"--lockstep"}, [](TSettings& s) { s.Extended = true, s.Pace.LockStep = true; }},
        {{"--lockstep", "--wait-for-robots"},
         [](TSettings& s) { s.Extended = s.WaitForRobots = true, s.Pace.LockStep = true; }},
        {{"--lockstep", "--extended"}, [](TSettings& s) { s.Extended = true, s.Pace.LockStep = true; }},
        {{"a.wld", "b.bmp", "--", "--c.wld"},
         [](TSettings& s) {
             // After a bare -- everything is a world, so --c.wld is taken as a file name and not
             // refused as an unknown option.
             s.Worlds = {"a.wld", "b.bmp", "--c.wld"};
         }},
        {{"--trials"}, [](TSettings& s) { s.Trials = s.Extended = true; }},
        {{"--trials", "--lockstep", "--record", "t{trial}.csv", "--snapshot", "{trial}/{trial}.png"},
         [](TSettings& s) {
             s.Trials = s.Extended = s.Pace.LockStep = true;
             // The {trial} mark is kept as typed, may stand more than once and may be part of a
             // folder name.
             s.RecordPath = "t{trial}.csv", s.SnapshotPath = "{trial}/{trial}.png";
         }},
        {{"--trials", "--speed", "max"},
         [](TSettings& s) {
             s.Trials = s.Extended = true, s.Pace = {true, 1};
         }},
        // Without --trials the pattern is a plain name, as it always was.
        {{"--record", "{trial}.csv"}, [](TSettings& s) { s.RecordPath = "{trial}.csv"; }},
        {{"--max-ticks", "600"}, [](TSettings& s) { s.MaxTicks = 600; }},
        {{"--refuse-place", "--trials"}, [](TSettings& s) { s.RefusePlace = s.Trials = s.Extended = true; }},
        {{"--max-ticks", "000000000000000001"}, [](TSettings& s) { s.MaxTicks = 1; }},
        {{"--max-ticks", "999999999999999999"}, [](TSettings& s) { s.MaxTicks = 999999999999999999ULL; }},
        {{"--idle-seconds", "0.5"}, [](TSettings& s) { s.IdleSeconds = 0.5; }},
        {{"--idle-seconds", "30"}, [](TSettings& s) { s.IdleSeconds = 30; }},
        {{"--robot", "10,20,90", "--robot", "-5.5, 3e1 ,-90"},
         [](TSettings& s) {
             // Blanks around a number are accepted, so '-5.5, 3e1 ,-90' gives -5.5, 30 and -90.
             // The first robot's pose also becomes the start pose, which the next line expects.
             s.Robots = {{10, 20, 90}, {-5.5, 30, -90}};
             s.StartX = 10, s.StartY = 20, s.StartHeading = 90;
         }},
        {{"--robot", "150,50,0"},
         [](TSettings& s) {
             // This pose equals the default start of 150, 50, 0, so only Robots differs from the
             // defaults.
             s.Robots = {{150, 50, 0}};
         }},
        {{"--robot", "1,2,3", "--robot", "4,5,6", "--record", "r{robot}.csv"},
         [](TSettings& s) {
             s.Robots = {{1, 2, 3}, {4, 5, 6}}, s.RecordPath = "r{robot}.csv";
             s.StartX = 1, s.StartY = 2, s.StartHeading = 3;
         }},
        {{"--view", "0"}, [](TSettings& s) { s.View = true; }},
        {{"--view", "8080", "--view-rate", "2.5", "--view-control"},
         [](TSettings& s) {
             // The row before this one gives port 0 and expects View alone to change, so View and
             // not a nonzero port tells that the view is wanted.
             s.View = s.ViewControl = true;
             s.ViewPort = 8080;
             s.ViewRate = 2.5;
         }},
        // The view listens where --listen says, as the server does.
        {{"--view", "0", "--listen", "0.0.0.0"},
         [](TSettings& s) {
             s.View = true;
             // One --listen sets both addresses. In the rows with --view but no --listen, both
             // stay at their defaults.
             s.ListenAddress = s.ViewAddress = QHostAddress(QStringLiteral("0.0.0.0"));
         }},
    };
    for (const GoodRow& row : rows) {
        // A fresh default for each row, so that no row inherits the edits of the one before.
        TSettings expected;
        row.Expect(expected);
        const TCommandLine parsed = Parse(row.Arguments);
        EXPECT_FALSE(parsed.Exit) << row.Arguments.join(' ').toStdString() << ": " << parsed.Error.toStdString();
        EXPECT_EQ(parsed.Settings, expected) << row.Arguments.join(' ').toStdString();
    }
}

TEST(CommandLineTest, BadValuesEndWithStatusTwoAndNameTheOption)
{
    // Each row pairs the arguments with a text that the error must contain. Mostly it is the
    // option's name, but where two options clash or one needs another it is the part of the
    // message that says so. A decimal comma is refused because it shifts the fields: '1,5,2,0'
    // reads as four numbers where a pose has three.
    const std::vector<std::pair<QStringList, QString>> rows = {
        {{"--port", "65536"}, "--port"},
        {{"--port", "-1"}, "--port"},
        {{"--port", "1e3"}, "--port"},
        {{"--port", " 80"}, "--port"},
        {{"--port", ""}, "--port"},
        {{"--port"}, "--port"},
        {{"--port", "1", "--port", "2"}, "--port"},
        {{"--listen", "localhost"}, "--listen"},
        {{"--listen", "1.2.3.4.5"}, "--listen"},
        {{"--pose", "1,2"}, "--pose"},
        {{"--pose", "1,2,3,4"}, "--pose"},
        {{"--pose", "1;2;3"}, "--pose"},
        {{"--pose", "1,2,nan"}, "--pose"},
        {{"--pose", "1,-inf,3"}, "--pose"},
        {{"--pose", "1,2,1e999"}, "--pose"},
        {{"--pose", "1,5,2,0"}, "--pose"},
        {{"--speed", "0"}, "--speed"},
        {{"--speed", "-1"}, "--speed"},
        {{"--speed", "inf"}, "--speed"},
        {{"--speed", "Max"}, "--speed"},
        {{"--speed", "1,5"}, "--speed"},
        {{"--record", ""}, "--record"},
        {{"--snapshot", "a.jpg"}, "--snapshot"},
        {{"--snapshot", ""}, "--snapshot"},
        {{"--lockstep", "--speed", "max"}, "--lockstep"},
        {{"--speed", "2", "--lockstep"}, "--speed"},
        {{"--lockstep=1"}, "lockstep"},
        {{"--trials", "--record", "trial.csv"}, "--record"},
        {{"--trials", "--snapshot", "t.png"}, "--snapshot"},
        {{"--trials", "--record", "{Trial}.csv"}, "--record"},
        {{"--trials", "--record", "-"}, "--record"},
        {{"--max-ticks", "0"}, "--max-ticks"},
        {{"--max-ticks", "-5"}, "--max-ticks"},
        {{"--max-ticks", "1.5"}, "--max-ticks"},
        {{"--max-ticks", "1e3"}, "--max-ticks"},
        {{"--max-ticks", "9999999999999999999"}, "--max-ticks"},
        {{"--max-ticks", ""}, "--max-ticks"},
        {{"--idle-seconds", "0"}, "--idle-seconds"},
        {{"--idle-seconds", "-1"}, "--idle-seconds"},
        {{"--idle-seconds", "nan"}, "--idle-seconds"},
        {{"--idle-seconds", "inf"}, "--idle-seconds"},
        {{"--idle-seconds", "1e10"}, "--idle-seconds"},
        {{"--idle-seconds", "0,5"}, "--idle-seconds"},
        {{"--view", "65536"}, "--view"},
        {{"--view", "x"}, "--view"},
        {{"--view"}, "--view"},
        {{"--view", "0", "--view-rate", "0"}, "--view-rate"},
        {{"--view", "0", "--view-rate", "101"}, "--view-rate"},
        {{"--view", "0", "--view-rate", "nan"}, "--view-rate"},
        {{"--view-rate", "5"}, "--view-rate needs --view"},
        {{"--view-control"}, "--view-control needs --view"},
        {{"--trials=yes"}, "trials"},
        {{"--wait-for-robots"}, "--wait-for-robots needs --lockstep"},
        {{"--robot", "1,2"}, "--robot: '1,2' (robot 1)"},
        {{"--robot", "1,2,3", "--robot", "1 2 3"}, "--robot: '1 2 3' (robot 2)"},
        {{"--robot", "1,2,inf"}, "--robot"},
        {{"--robot", "1,2,3", "--pose", "1,2,3"}, "cannot be combined"},
        {{"--robot", "1,2,3", "--robots", "f"}, "cannot be combined"},
        {{"--robots", "/nonexistent/robots.txt"}, "/nonexistent/robots.txt: cannot be read"},
        {{"--robots"}, "robots"},
        {{"--nonsense"}, "nonsense"},
        {{"--headless=1"}, "headless"},
        {{""}, "world"},
    };
    for (const auto& [arguments, named] : rows) {
        const TCommandLine parsed = Parse(arguments);
        const std::string what = arguments.join(' ').toStdString();
        EXPECT_TRUE(parsed.Exit) << what;
        // A refusal has its own status, and its text goes to Error with a pointer to --help.
        // Output stays empty, unlike for --help and --version, which end the program too but with
        // ExitOk.
        EXPECT_EQ(parsed.ExitStatus, ExitBadInput) << what;
        EXPECT_TRUE(parsed.Error.contains(named)) << what << ": " << parsed.Error.toStdString();
        EXPECT_TRUE(parsed.Error.contains("--help")) << what;
        EXPECT_TRUE(parsed.Output.isEmpty()) << what;
    }
}

// Covers the file form of --robot: a good file, the largest accepted number of robots, each kind
// of bad file with the line it must name, and the separate limit on record files.
TEST(CommandLineTest, RobotsFileGivesOnePoseALineAndNamesABadLine)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Writes the text to the same path on each call, replacing the former one, and closes the file
    // before it is parsed so that the bytes are on disk. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    const auto parse = [&](const QByteArray& text, const QStringList& more = {}) {
        const QString path = folder.filePath("robots.txt");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        return Parse(QStringList{"--robots", path} + more);
    };
    // One text with all the freedoms at once: a comment line, an empty line, blanks or commas
    // between numbers, indentation, a comment after the pose and a CR LF ending.
    const TCommandLine good = parse("# two robots\n\n100 60 90\n  200.5,70,-90 # the second\r\n");
    ASSERT_FALSE(good.Exit) << good.Error.toStdString();
    EXPECT_EQ(good.Settings.Robots, (std::vector<TStartPose>{{100, 60, 90}, {200.5, 70, -90}}));
    EXPECT_EQ(good.Settings.StartX, 100);

    QByteArray many;
    // Poses '0 1 0', '1 1 0' and so on, exactly as many as are allowed. The bad table reuses this
    // text with one more line to step over the limit.
    for (int i = 0; i < TSimulation::MaxRobots; ++i) many += QByteArray::number(i) + " 1 0\n";
    const TCommandLine most = parse(many);
    ASSERT_FALSE(most.Exit) << most.Error.toStdString();
    EXPECT_EQ(most.Settings.Robots.size(), size_t(TSimulation::MaxRobots));

    // The number after the file name is the line's place in the file, 1-based, with empty and
    // comment lines counted: in the second row the bad pose follows a pose, an empty line and a
    // comment, hence 4. The last row spells out 10000, so changing MaxRobots means changing this
    // text as well.
    const std::pair<QByteArray, QString> bad[] = {
        {"1 2 3\n4 5\n", "robots.txt:2: '4 5' is not X Y HEADING"},
        {"1 2 3\n\n# x\n1 2 nan\n", "robots.txt:4: '1 2 nan'"},
        {"1 2 3 4\n", "robots.txt:1:"},
        {"1;2;3\n", "robots.txt:1:"},
        {"", "no robot in it"},
        {"# only a comment\n", "no robot in it"},
        {QByteArray(5000, '1'), "robots.txt:1: the line is longer than"},
        {many + "1 2 3\n", QStringLiteral("robots.txt:%1: more than 10000 robots").arg(TSimulation::MaxRobots + 1)},
    };
    for (const auto& [text, message] : bad) {
        const TCommandLine parsed = parse(text);
        EXPECT_TRUE(parsed.Exit);
        EXPECT_EQ(parsed.ExitStatus, ExitBadInput);
        EXPECT_TRUE(parsed.Error.contains(message)) << parsed.Error.toStdString();
        EXPECT_TRUE(parsed.Error.contains("--robots")) << parsed.Error.toStdString();
    }
    // A record per robot makes a file each: a sane number of them.
    QByteArray files;
    // The <= is meant: it makes one robot more than the number of record files allowed.
    for (int i = 0; i <= TSimulation::MaxRobotRecords; ++i) files += "1 1 0\n";
    const TCommandLine tooMany = parse(files, {"--record", "r{robot}.csv"});
    EXPECT_TRUE(tooMany.Exit);
    EXPECT_TRUE(tooMany.Error.contains("at most 256")) << tooMany.Error.toStdString();
    // The same robots are accepted when the name has no {robot}, since the limit is on a file for
    // each robot and not on the robots.
    EXPECT_FALSE(parse(files, {"--record", "all.csv"}).Exit);
}

TEST(CommandLineTest, HelpAndVersionEndWithStatusZero)
{
    // Help wins over the other option given, and its text goes to Output.
    const TCommandLine help = Parse({"--help", "--port", "1"});
    EXPECT_TRUE(help.Exit);
    EXPECT_EQ(help.ExitStatus, ExitOk);
    for (const char* option :
         {"--headless",     "--port",           "--listen",   "--pose",      "--speed",        "--record",
          "--snapshot",     "--exit-when-done", "--lockstep", "--extended",  "--trials",       "--max-ticks",
          "--idle-seconds", "--refuse-place",   "--view",     "--view-rate", "--view-control", "--version",
          "WORLD",          "--robot",          "--robots"})
        EXPECT_TRUE(help.Output.contains(option)) << option;
    const TCommandLine version = Parse({"-v"});
    EXPECT_TRUE(version.Exit);
    EXPECT_EQ(version.ExitStatus, ExitOk);
    EXPECT_TRUE(version.Output.endsWith(" 4.0\n")) << version.Output.toStdString();
    EXPECT_EQ(ProgramVersion(), "4.0");
}

// Sets the display variables for one test and puts them back.
class DisplayEnvironment {
public:
    // A null argument removes the variable and an empty string sets it to nothing, two cases that
    // the headless tests tell apart.
    DisplayEnvironment(const char* display, const char* wayland, const char* platform)
    {
        // All three are saved before the first is changed. qgetenv gives an empty array for an
        // unset variable and for an empty one alike, so whether it was set is kept separately.
        for (int i = 0; i < 3; ++i) {
            FSaved[i] = qgetenv(Names[i]);
            FHad[i] = qEnvironmentVariableIsSet(Names[i]);
        }
        Set(0, display);
        Set(1, wayland);
        Set(2, platform);
    }
    // Restores by the flag and not by the value, so a variable that was set but empty comes back
    // empty and one that was unset is removed again.
    ~DisplayEnvironment()
    {
        for (int i = 0; i < 3; ++i) Set(i, FHad[i] ? FSaved[i].constData() : nullptr);
    }

private:
    static void Set(int i, const char* value)
    {
        if (value)
            qputenv(Names[i], value);
        else
            qunsetenv(Names[i]);
    }
    static constexpr const char* Names[3] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    QByteArray FSaved[3];
    // Parallel to FSaved and Names: index i is the same variable in all three.
    bool FHad[3] = {};
};

// The vector is taken by value so that the program name can be put at index 0, as main receives
// it.
bool Headless(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "pranvik");
    return WantsHeadless(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLineTest, HeadlessByTheOptionOrForWantOfADisplay)
{
    {
        // The guard must be a named object: it then lives to the end of the block, and the
        // environment is restored before the next block sets its own.
        const DisplayEnvironment desktop(":0", nullptr, nullptr);
        EXPECT_FALSE(Headless({}));
        EXPECT_TRUE(Headless({"--port", "0", "--headless"}));
        // Must agree with the parser, which takes the word after --record as its value: the good
        // rows above expect RecordPath to be '--headless' for these same arguments.
        EXPECT_FALSE(Headless({"--record", "--headless"}));  // a file of that name
        EXPECT_FALSE(Headless({"--", "--headless"}));        // a world of that name
        // Here the value is inside the first word, so the next word is an option again.
        EXPECT_TRUE(Headless({"--record=x", "--headless"}));
    }
    {
        const DisplayEnvironment none(nullptr, nullptr, nullptr);
        EXPECT_TRUE(Headless({}));
    }
    // Either variable is enough for a window: a Wayland display beside an empty DISPLAY, or a
    // named platform with no display at all. The casts give both tuples the same type, which the
    // braced list needs.
    for (const auto& [display, wayland, platform] : {std::tuple{"", "wayland-0", (const char*)nullptr},
                                                     std::tuple{(const char*)nullptr, (const char*)nullptr, "xcb"}}) {
        const DisplayEnvironment one(display, wayland, platform);
        EXPECT_FALSE(Headless({}));
    }
}

}  // namespace
