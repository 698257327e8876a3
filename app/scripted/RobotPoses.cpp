/*
 * Turns text into start poses, singly or from a file of lines. ReadRobotsFile strips each line of
 * its comment and outer blanks and hands the rest to ReadPose, so a line follows the same syntax
 * as a single pose. The first bad line ends the reading, and the poses gathered so far are
 * dropped.
 */
#include "app/scripted/RobotPoses.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>

namespace {

// The longest line taken: a pose written out in full, with room for a
// comment; a longer one is refused rather than read on without end.
constexpr qint64 LongestLine = 4096;

bool ReadFinite(const QString& text, double& value)
{
    bool ok = false;
    value = text.toDouble(&ok);  // the C locale, whatever the user's
    return ok && std::isfinite(value);
}

}  // namespace

std::optional<TStartPose> ReadPose(const QString& text)
{
    // The comma alternative comes first so that "100 , 60" splits once; "1,,2" gives an empty
    // middle part, which ReadFinite refuses.
    static const QRegularExpression separators(QStringLiteral("\\s*,\\s*|\\s+"));
    const QStringList parts = text.trimmed().split(separators);
    TStartPose pose;
    if (parts.size() != 3 || !ReadFinite(parts[0], pose.X) || !ReadFinite(parts[1], pose.Y)
        || !ReadFinite(parts[2], pose.Heading))
        return std::nullopt;
    return pose;
}

std::optional<std::vector<TStartPose>> ReadRobotsFile(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    std::vector<TStartPose> poses;
    // Skipped lines count too, so a message gives the line's true place in the file.
    for (qint64 number = 1;; ++number) {
        // The extra byte is for the newline: 4096 characters and their '\n' still come back whole.
        QByteArray line = file.readLine(LongestLine + 1);
        // A blank line still holds its '\n', so an empty result means the end or a failed read.
        if (line.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                error = QStringLiteral("%1:%2: cannot be read: %3").arg(path).arg(number).arg(file.errorString());
                return std::nullopt;
            }
            break;
        }
        // Only the last line may lack its newline; elsewhere the read stopped at the limit.
        if (!line.endsWith('\n') && !file.atEnd()) {
            error = QStringLiteral("%1:%2: the line is longer than %3 characters").arg(path).arg(number).arg(LongestLine);
            return std::nullopt;
        }
        if (const qsizetype comment = line.indexOf('#'); comment >= 0) line.truncate(comment);
        const QString text = QString::fromLatin1(line).trimmed();
        if (text.isEmpty()) continue;
        const std::optional<TStartPose> pose = ReadPose(text);
        if (!pose) {
            error = QStringLiteral("%1:%2: '%3' is not X Y HEADING (three finite numbers, '.' as the decimal point)")
                        .arg(path)
                        .arg(number)
                        .arg(text.left(80));
            return std::nullopt;
        }
        // Tested before the push, so exactly MaxRobots poses pass and one more is refused.
        if (poses.size() == static_cast<size_t>(TSimulation::MaxRobots)) {
            error = QStringLiteral("%1:%2: more than %3 robots, the most one world holds")
                        .arg(path)
                        .arg(number)
                        .arg(TSimulation::MaxRobots);
            return std::nullopt;
        }
        poses.push_back(*pose);
    }
    if (poses.empty()) {
        error = QStringLiteral("%1: no robot in it (one pose a line: X Y HEADING)").arg(path);
        return std::nullopt;
    }
    return poses;
}
