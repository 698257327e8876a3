/*
 * Turns the program's arguments into settings, or into text and an exit status for the caller to
 * print and return. ProgramOptions is the one table of options: the parser, the help text, the
 * check for repeated options and the early headless scan all draw on it. ParseCommandLine deals
 * with syntax errors, help and version first, then ReadValues converts the values and checks how
 * they combine, handing the view's options to ReadViewValues. Both report the first problem as a
 * message, which Failure wraps. WantsHeadless stands apart, because it must scan the raw arguments
 * before an application object exists.
 */
#include "app/scripted/CommandLine.h"

#include "app/scripted/RobotPoses.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <cmath>
#include <utility>

namespace {

// The names carry no leading dashes, as the parser expects them; messages and the raw scan add or
// strip the dashes themselves. This one is shared by the table and the lookups, so a renamed
// option stays consistent, but WantsHeadless spells out --headless and has to be changed with it.
const QString Headless = QStringLiteral("headless");
const QString Port = QStringLiteral("port");
const QString Listen = QStringLiteral("listen");
const QString Pose = QStringLiteral("pose");
const QString Robot = QStringLiteral("robot");
const QString Robots = QStringLiteral("robots");
const QString Speed = QStringLiteral("speed");
const QString Record = QStringLiteral("record");
const QString Snapshot = QStringLiteral("snapshot");
const QString ExitWhenDone = QStringLiteral("exit-when-done");
const QString LockStep = QStringLiteral("lockstep");
const QString Extended = QStringLiteral("extended");
const QString Trials = QStringLiteral("trials");
const QString RefusePlace = QStringLiteral("refuse-place");
const QString WaitForRobots = QStringLiteral("wait-for-robots");
const QString MaxTicks = QStringLiteral("max-ticks");
const QString IdleSeconds = QStringLiteral("idle-seconds");
// Not an option but the text that must occur in the file names when --trials is given.
const QString TrialPattern = QStringLiteral("{trial}");
const QString View = QStringLiteral("view");
const QString ViewRate = QStringLiteral("view-rate");
const QString ViewControl = QStringLiteral("view-control");

// In the order --help lists them.
QList<QCommandLineOption> ProgramOptions()
{
    // An entry with a third string takes a value, one without is a plain switch. TakesValue and
    // the check for repeated options rely on that, so a new option needs no change there. The
    // limits quoted in the descriptions are enforced separately in ReadValues and ReadViewValues
    // and must be kept in step with them.
    return {
        {Headless,
         "No window on screen (Qt's offscreen platform). Chosen by itself when there is no display, or none "
         "that can be opened."},
        {Port,
         "Listen on TCP port N, 0 to 65535 (default 1040); 0 takes a free port. Once listening, the program "
         "prints 'listening on port N' on standard output.",
         "N"},
        {Listen, "Listen on this address only (default: every interface); 127.0.0.1 keeps it to this machine.",
         "ADDRESS"},
        {Pose,
         "The robot's start pose in place of 150,50,0: x and y in world pixels, heading in degrees "
         "(0 right, 90 down), '.' as the decimal point.",
         "X,Y,HEADING"},
        {Robot,
         "A robot at X,Y,HEADING, as --pose gives it; repeated, one robot each, numbered from 1 in their order "
         "(the first in place of --pose). Each client drives the lowest-numbered robot that no other client "
         "drives.",
         "X,Y,HEADING"},
        {Robots,
         "The robots' start poses from FILE, one a line ('X Y HEADING' or 'X,Y,HEADING'; blank lines and '#' "
         "comments skipped), robot 1 first; at most 10000.",
         "FILE"},
        {Speed,
         "Simulated time runs F times faster than real time: a tick every 100/F ms, each one 0.1 s of "
         "simulated time (default 1). 'max' runs ticks back to back while a run is on.",
         "F"},
        {LockStep,
         "Lock-step: simulated time advances only when the client asks (the extended requests T and G), so that "
         "the same requests give the same run, as fast as both sides go. Implies --extended."},
        {Extended,
         "Serve the extended requests L and Q (place, state) besides the standard ones; time runs as "
         "--speed says, and T and G, which advance it, need --lockstep. Without it those letters get no reply, "
         "like any unknown letter."},
        {Trials,
         "Fresh trials in one running program: the extended request N ends the trial under way and starts the "
         "next at a given pose, as a program started afresh with --pose would run it. --record and --snapshot "
         "must then contain {trial}, which each trial's number replaces. Implies --extended."},
        {RefusePlace,
         "Refuse the place request L, and N from a client that has sent A, V, T or G: no reply, reported, and "
         "noted in the record ('# refused: ...'), so that a controller cannot move its robot by hand. N from a "
         "client that has not driven (a program that starts the trials) is served."},
        {WaitForRobots,
         "With --lockstep: no tick runs before every robot has a connection, so that controllers that connect "
         "in any order and at any time give the same run. Once all have come, one that leaves holds nobody back."},
        {MaxTicks,
         "A trial lasts at most N ticks: the request that reaches tick N is answered, then the client is "
         "disconnected (exit status 4 with --exit-when-done). With --trials a client whose N started the trial "
         "stays connected: T and G are refused until its next N.",
         "N"},
        {IdleSeconds,
         "A client that sends nothing for S seconds of real time is disconnected (exit status 5 with "
         "--exit-when-done); S may have a fraction.",
         "S"},
        {Record,
         "Write a CSV record of the run to FILE, one row per tick ('-': standard output, which then carries the "
         "record alone; the other lines go to standard error). With several robots, a row per robot and tick with "
         "the robot's number first, or, when FILE contains {robot}, a file per robot (at most 256), named by its "
         "number.",
         "FILE"},
        {Snapshot,
         "When the program ends (with --trials, when each trial ends), write the drawing area (world, traces, "
         "robot) to FILE.png.",
         "FILE.png"},
        {ExitWhenDone, "End the program (exit status 0) when the served client leaves."},
        {View,
         "Serve a live view of the run to a browser on TCP port N (0: a free port), on 127.0.0.1 unless --listen "
         "names an address; the program prints 'view on port N' once it listens.",
         "N"},
        {ViewRate, "Broadcasts of the view per second of real time, 0.1 to 100 (default 10).", "R"},
        {ViewControl, "Let the view's page start and stop the run, and step it one tick in lock-step."},
    };
}

// Expects the name without dashes: "record" gives true, "headless" false. An unknown name gives
// false too, so the scan in WantsHeadless does not skip the argument after it.
bool TakesValue(const QString& name)
{
    for (const QCommandLineOption& option : ProgramOptions())
        if (option.names().contains(name)) return !option.valueName().isEmpty();
    return false;
}

// A whole decimal number, finite, in the C locale.
bool ReadFinite(const QString& text, double& value)
{
    bool ok = false;
    value = text.toDouble(&ok);  // QString::toDouble reads the C locale, whatever the user's
    // The conversion also accepts "inf" and "nan", which would slip through or upset later range
    // checks. The value is overwritten even when the text is refused, so a caller must not go on
    // with it after false.
    return ok && std::isfinite(value);
}

TCommandLine Failure(const QString& message)
{
    TCommandLine result;
    // The result starts from default settings, so nothing half read from a refused command line
    // reaches the caller. Error ends in a newline because main writes it to standard error as it
    // stands.
    result.Exit = true;
    result.ExitStatus = ExitBadInput;
    result.Error = QStringLiteral("pranvik: %1\nTry 'pranvik --help' for the options.\n").arg(message);
    return result;
}

// The live view's options; an empty string when all is well.
QString ReadViewValues(const QCommandLineParser& parser, TSettings& settings)
{
    settings.View = parser.isSet(View);
    if (settings.View) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        const QString text = parser.value(View);
        const uint port = text.toUInt();
        // The digit pattern is needed besides the range: text that is no number converts to 0,
        // which would otherwise pass as a request for a free port.
        if (!digits.match(text).hasMatch() || port > 65535)
            return QStringLiteral("--view: '%1' is not a port number (0 to 65535)").arg(text);
        settings.ViewPort = static_cast<quint16>(port);
        // Relies on ReadValues having converted --listen already; without --listen the view keeps
        // its own default address.
        if (parser.isSet(Listen)) settings.ViewAddress = settings.ListenAddress;
    }
    if (parser.isSet(ViewRate)) {
        const QString text = parser.value(ViewRate);
        // The comparisons are written to refuse what lies outside, so 0.1 and 100 themselves are
        // accepted.
        if (!ReadFinite(text, settings.ViewRate) || settings.ViewRate < 0.1 || settings.ViewRate > 100)
            return QStringLiteral("--view-rate: '%1' is not a number of broadcasts a second from 0.1 to 100").arg(text);
    }
    settings.ViewControl = parser.isSet(ViewControl);
    // Checked after the rate's value, so --view-rate 200 without --view is reported as a bad rate
    // first.
    for (const QString& option : {ViewRate, ViewControl})
        if (parser.isSet(option) && !settings.View) return QStringLiteral("--%1 needs --view").arg(option);
    return QString();
}

// Checks and converts every value; an empty string when all is well.
QString ReadValues(const QCommandLineParser& parser, TSettings& settings)
{
    // The parser would quietly use the last of several values, so --port 1040 --port 1041 is
    // refused instead of guessed at. --robot is exempt because each use adds a robot, and a
    // repeated switch changes nothing.
    for (const QCommandLineOption& option : ProgramOptions()) {
        const QString name = option.names().constFirst();
        if (!option.valueName().isEmpty() && name != Robot && parser.values(name).size() > 1)
            return QStringLiteral("--%1 is given more than once").arg(name);
    }

    // Records only what was asked for; main later replaces it with whether the offscreen platform
    // is really in use.
    settings.Headless = parser.isSet(Headless);
    settings.ExitWhenDone = parser.isSet(ExitWhenDone);

    if (parser.isSet(Port)) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        const QString text = parser.value(Port);
        const uint port = text.toUInt();
        // Five digits reach at most 99999, which fits the unsigned type, so the conversion cannot
        // overflow and the range check alone catches 65536 and above. It must come before the cast
        // to 16 bits, which would turn 65536 into 0.
        if (!digits.match(text).hasMatch() || port > 65535)
            return QStringLiteral("--port: '%1' is not a port number (0 to 65535)").arg(text);
        settings.Port = static_cast<quint16>(port);
    }

    if (parser.isSet(Listen)) {
        const QString text = parser.value(Listen);
        if (!settings.ListenAddress.setAddress(text))
            return QStringLiteral("--listen: '%1' is not an IPv4 or IPv6 address").arg(text);
    }

    if (parser.isSet(Pose)) {
        const QString text = parser.value(Pose);
        const QStringList parts = text.split(QLatin1Char(','));
        // The count is tested first, which keeps the three indexes in range: "150,50" has two
        // parts and "150,50,0," has four, and both are refused.
        if (parts.size() != 3 || !ReadFinite(parts[0], settings.StartX) || !ReadFinite(parts[1], settings.StartY)
            || !ReadFinite(parts[2], settings.StartHeading))
            return QStringLiteral("--pose: '%1' is not X,Y,HEADING (three finite numbers, '.' as the decimal point)")
                .arg(text);
    }

    // Conflicts are settled before any pose is read, so that a clash is reported even when a value
    // is also wrong.
    if (parser.isSet(Robot) || parser.isSet(Robots)) {
        if (parser.isSet(Pose))
            return QStringLiteral("--pose and --%1 cannot be combined: the first robot's pose is robot 1's")
                .arg(parser.isSet(Robot) ? Robot : Robots);
        if (parser.isSet(Robot) && parser.isSet(Robots))
            return QStringLiteral("--robot and --robots cannot be combined: give the robots one way");
    }
    if (parser.isSet(Robot)) {
        const QStringList texts = parser.values(Robot);
        // Counted before any pose is converted, so an overlong list is refused at once.
        if (texts.size() > TSimulation::MaxRobots)
            return QStringLiteral(
                       "--robot: more than %1 robots, the most one world holds (--robots reads them from "
                       "a file)")
                .arg(TSimulation::MaxRobots);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const std::optional<TStartPose> pose = ReadPose(texts[i]);
            // Requiring exactly two commas holds the option to its documented form whatever other
            // separators ReadPose takes: "150 50 0" is refused here.
            if (!pose || texts[i].count(QLatin1Char(',')) != 2)
                return QStringLiteral(
                           "--robot: '%1' (robot %2) is not X,Y,HEADING (three finite numbers, '.' as the decimal "
                           "point)")
                    .arg(texts[i])
                    .arg(i + 1);
            settings.Robots.push_back(*pose);
        }
    }
    if (parser.isSet(Robots)) {
        QString error;
        const std::optional<std::vector<TStartPose>> poses = ReadRobotsFile(parser.value(Robots), error);
        if (!poses) return QStringLiteral("--robots: ") + error;
        // Replaces the list outright; nothing is lost, since --robot and --robots exclude each
        // other.
        settings.Robots = *poses;
    }
    // Robot 1's pose is also kept in the single start pose, so code that reads only that agrees
    // with the list. With no robots listed, the value from --pose or the default stands.
    if (!settings.Robots.empty()) {
        settings.StartX = settings.Robots[0].X;
        settings.StartY = settings.Robots[0].Y;
        settings.StartHeading = settings.Robots[0].Heading;
    }

    if (parser.isSet(Speed)) {
        const QString text = parser.value(Speed);
        double factor = 0;
        // "max" is tested before the number, as it would fail the conversion. A factor of 0 or
        // below is refused: with a tick every 100/F ms, 4 gives 25 ms, while 0 would give no
        // interval at all.
        if (text == QLatin1String("max"))
            settings.Pace = {true, 1};
        else if (ReadFinite(text, factor) && factor > 0)
            settings.Pace = {false, factor};
        else
            return QStringLiteral("--speed: '%1' is neither a positive factor nor 'max'").arg(text);
    }

    if (parser.isSet(LockStep)) {
        if (parser.isSet(Speed))
            return QStringLiteral("--lockstep and --speed cannot be combined: in lock-step the client runs the ticks");
        // Starts again from the default pace, so lock-step is the only thing that differs from it.
        settings.Pace = {};
        settings.Pace.LockStep = true;
    }
    settings.Trials = parser.isSet(Trials);
    settings.RefusePlace = parser.isSet(RefusePlace);
    if (parser.isSet(WaitForRobots) && !parser.isSet(LockStep))
        return QStringLiteral("--wait-for-robots needs --lockstep");
    settings.WaitForRobots = parser.isSet(WaitForRobots);
    // Lock-step and trials work through extended requests, so either one turns them on without
    // --extended. This line needs settings.Trials, set just above.
    settings.Extended = parser.isSet(Extended) || parser.isSet(LockStep) || settings.Trials;

    if (parser.isSet(MaxTicks)) {
        // Eighteen digits stay below the 64-bit limit, so the conversion cannot overflow.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
        const QString text = parser.value(MaxTicks);
        // Zero stands for every refusal: "-5" and "abc" fail the pattern, "0" and "000" match but
        // convert to 0, and one test then catches them all.
        settings.MaxTicks = digits.match(text).hasMatch() ? text.toULongLong() : 0;
        if (settings.MaxTicks == 0)
            return QStringLiteral("--max-ticks: '%1' is not a whole number of ticks from 1").arg(text);
    }

    if (parser.isSet(IdleSeconds)) {
        const QString text = parser.value(IdleSeconds);
        // Up to about 31 years: time enough, and exact in nanoseconds.
        if (!ReadFinite(text, settings.IdleSeconds) || settings.IdleSeconds <= 0 || settings.IdleSeconds > 1e9)
            return QStringLiteral("--idle-seconds: '%1' is not a number of seconds above 0").arg(text);
    }

    if (parser.isSet(Record)) {
        settings.RecordPath = parser.value(Record);
        // --record= gives an empty value. Later checks take an empty path to mean that no record
        // was asked for, so it is refused here rather than silently dropped.
        if (settings.RecordPath.isEmpty())
            return QStringLiteral("--record: the file name is empty ('-' is standard output)");
    }

    if (parser.isSet(Snapshot)) {
        settings.SnapshotPath = parser.value(Snapshot);
        // Upper case passes too, as in "end.PNG"; an empty value fails this same test.
        if (!settings.SnapshotPath.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
            return QStringLiteral("--snapshot: '%1' does not name a .png file").arg(settings.SnapshotPath);
    }

    if (settings.Trials) {
        // Without the pattern, successive trials would share one file name. "run-{trial}.csv"
        // passes; "run.csv" is refused. An empty path means the option was not given and needs no
        // pattern.
        for (const auto& [option, path] : {std::pair{Record, settings.RecordPath}, {Snapshot, settings.SnapshotPath}})
            if (!path.isEmpty() && !path.contains(TrialPattern))
                return QStringLiteral(
                           "--%1: '%2' does not contain {trial}: with --trials each trial has files of "
                           "its own, named by its number")
                    .arg(option, path);
    }

    // Must follow the reading of the robots, since the count comes from the settings. The limit
    // applies only when the name asks for a file per robot; a single file may hold more robots
    // than that.
    if (settings.RecordPath.contains(RobotPattern)) {
        const qsizetype robots = StartPoses(settings).size();
        if (robots > TSimulation::MaxRobotRecords)
            return QStringLiteral(
                       "--record: '%1' would make %2 files, one for each robot; at most %3 (without {robot} one "
                       "file holds every robot)")
                .arg(settings.RecordPath)
                .arg(robots)
                .arg(TSimulation::MaxRobotRecords);
    }

    // Comes after --listen has been read, because the view takes over that address.
    if (const QString error = ReadViewValues(parser, settings); !error.isEmpty()) return error;

    settings.Worlds = parser.positionalArguments();
    // An empty argument, such as "" from an unset script variable, would otherwise be passed on as
    // a world to open.
    if (settings.Worlds.contains(QString())) return QStringLiteral("a world file name is empty");
    return QString();
}

}  // namespace

QString ProgramVersion()
{
    return QStringLiteral(PRANVIK_VERSION);
}

// Follows the parser's reading of the arguments closely enough to tell an option from a value. In
// "--port 1040 --headless" the scan skips 1040 and finds the switch; in "--port=1040" the value is
// part of the argument, so nothing is skipped. After "--" only world files follow, so a file
// called --headless does not count.
bool WantsHeadless(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--")) break;
        if (argument == QLatin1String("--headless")) return true;
        // "--record --headless" records to a file named --headless.
        if (argument.startsWith(QLatin1String("--")) && !argument.contains(QLatin1Char('='))
            && TakesValue(argument.mid(2)))
            ++i;
    }
    // With no switch given, the choice falls to the environment: headless only if neither display
    // variable is set and the user has not named a platform. A variable set to nothing counts as
    // not set.
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

TCommandLine ParseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Pranvik simulates round wheeled robots in a flat world, one unless told otherwise. Control programs "
        "drive them over TCP; accepting the first client starts the run and the last one's leaving stops it."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions(ProgramOptions());
    parser.addPositionalArgument(
        QStringLiteral("WORLD"),
        QStringLiteral("World files (.wld, or a picture): the first is opened as "
                       "World > Open opens it, each further one merged as World > Merge does."),
        QStringLiteral("[WORLD...]"));

    // Unlike process, parse only reports a syntax error and does not end the program, so main
    // stays in charge of the output and the exit status.
    if (!parser.parse(arguments)) return Failure(parser.errorText());

    TCommandLine result;
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments);  // prints the help with Qt's own options and ends the program
    // Answered before any value is checked, so --help together with a bad --port still prints the
    // help. An unknown option has already failed by then. If both are given, help wins over
    // version.
    if (parser.isSet(help) || parser.isSet(version)) {
        result.Exit = true;
        result.Output = parser.isSet(help)
                            ? parser.helpText()
                            : QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), ProgramVersion());
        return result;
    }
    // The settings are filled in place; on an error they are dropped with the result, and Failure
    // supplies a fresh one.
    const QString error = ReadValues(parser, result.Settings);
    return error.isEmpty() ? result : Failure(error);
}
