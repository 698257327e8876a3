/*
 * Turns each message into one newline-ended line in the local 8-bit encoding and writes it through
 * one of two static streams, each tied to a descriptor. A stream attaches its file on the first
 * write and, once an application object exists, gets a watch that flushes what is left over. A
 * failure on standard output comes back through PrintError as a line on standard error.
 */
#include "host/StandardStreams.h"

#include "host/ErrorReport.h"
#include "host/OutputWatch.h"
#include "io/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QPointer>
#include <utility>

namespace {

constexpr std::size_t Bound = 1 << 20;
using TFileId = std::pair<dev_t, ino_t>;

struct TStream {
    TStream(int handle, const char* name) : Handle(handle), Name(QLatin1String(name)) {}

    // Attached anew when the descriptor has been pointed at another file
    // since (a test capturing standard error does that).
    TOutputFile& Output()
    {
        struct stat status {};
        const bool known = ::fstat(Handle, &status) == 0;
        const TFileId now{known ? status.st_dev : 0, known ? status.st_ino : 0};
        // Attached is tested too: a failed fstat gives {0, 0}, which equals the initial Id, and
        // the first call must still attach.
        if (!Attached || now != Id) {
            Attached = true;
            Id = now;
            File.Attach(Handle, Name);
        }
        return File;
    }

    void Write(const QByteArray& line)
    {
        TOutputFile& output = Output();
        if (!output.IsOpen()) return;
        if (!output.Write(line.constData(), static_cast<std::size_t>(line.size()))) Failed();
        // Without an event loop (before it, after it) nothing drains: what
        // waits is written by the next line, or DrainStandardStreams.
        if (!Watch && QCoreApplication::instance())
            Watch = new TOutputWatch([this] { return File.Handle(); }, [this] { return File.Flush(); },
                                     [this] { Failed(); }, QCoreApplication::instance());
        if (Watch) Watch->Follow();
    }

    void Failed();

    const int Handle;
    const QString Name;
    bool Attached = false;
    TFileId Id{0, 0};
    TOutputFile File{Bound};
    // Owned by the application object; the pointer turns null when that is destroyed, so Write
    // never follows a deleted watch.
    QPointer<TOutputWatch> Watch;
};

TStream StandardOutput(STDOUT_FILENO, "standard output");
TStream StandardError(STDERR_FILENO, "standard error");
bool RecordHoldsStandardOutput = false;

void TStream::Failed()
{
    // Standard error has no one else to tell.
    if (this == &StandardOutput)
        PrintError(
            QStringLiteral("Could not write to standard output: %1; nothing more is written there").arg(File.Error()));
}

QByteArray Line(const QString& text)
{
    return text.toLocal8Bit().append('\n');
}

}  // namespace

void PrintLine(const QString& line)
{
    (RecordHoldsStandardOutput ? StandardError : StandardOutput).Write(Line(line));
}

void PrintError(const QString& message)
{
    StandardError.Write(Line(QStringLiteral("pranvik: error: ") + Printable(message)));
}

void PrintWarning(const QString& message)
{
    StandardError.Write(Line(QStringLiteral("pranvik: warning: ") + Printable(message)));
}

void GiveStandardOutputToRecord()
{
    RecordHoldsStandardOutput = true;
}

void DrainStandardStreams(int timeoutMs, int wakeHandle)
{
    // Standard output goes first: a failure reported here adds a line to standard error, which the
    // second turn then drains.
    for (TStream* stream : {&StandardOutput, &StandardError}) {
        if (!stream->Attached) continue;
        // Read before draining, so that an output already closed is not reported again.
        const bool open = stream->File.IsOpen();
        if (!stream->File.Drain(timeoutMs, wakeHandle) && open) stream->Failed();
    }
}
