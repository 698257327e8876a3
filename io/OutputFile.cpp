/*
 * Writes units of output to a file, pipe, device or socket, keeping what the reader does not take
 * at once in a bounded queue. Write hands bytes straight to Put while nothing waits; the rest goes
 * to FPending, and later units join behind it to keep their order. WritePending sends that queue,
 * called by Flush for a single attempt and by Drain with a poll between attempts. Close discards
 * the queue, so Drain has to come first where the reader must get everything.
 */
#include "io/OutputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace {

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString SizeText(std::size_t bytes)
{
    return bytes >= (1u << 20) ? QStringLiteral("%1 MB").arg(bytes >> 20) : QStringLiteral("%1 KB").arg(bytes >> 10);
}

}  // namespace

TOutputFile::TOutputFile(std::size_t bound) : FBound(bound) {}

TOutputFile::~TOutputFile()
{
    Close();
}

bool TOutputFile::Open(const QString& path)
{
    Close();
    FName = path;
    FError.clear();
    // Without O_NONBLOCK, opening a pipe that no program reads waits for one,
    // deaf to everything but a signal's default action.
    const int handle = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (handle < 0) {
        FError = errno == ENXIO ? QStringLiteral("it is a pipe that no program reads") : SystemReason(errno);
        return false;
    }
    struct stat status {};
    FRegular = ::fstat(handle, &status) == 0 && S_ISREG(status.st_mode);
    FSocket = false;
    FHandle = handle;
    FOwned = true;
    return true;
}

void TOutputFile::Attach(int descriptor, const QString& name)
{
    Close();
    FName = name;
    FError.clear();
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        FError = SystemReason(errno);
        return;
    }
    FRegular = S_ISREG(status.st_mode);
    FSocket = S_ISSOCK(status.st_mode);
    FHandle = descriptor;
    FOwned = false;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        // A new opening of the same pipe or device has flags of its own:
        // non-blocking here, while whoever shares the descriptor keeps it
        // as it is. Where that fails (no reader left, no /proc), writes go
        // to the descriptor itself.
        const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(descriptor);
        const int handle = ::open(self.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (handle >= 0) {
            FHandle = handle;
            FOwned = true;
        }
    }
}

// Gives the number of bytes taken, 0 when the reader has no room now, or -1 with errno set;
// callers read errno straight afterwards.
long long TOutputFile::Put(const char* data, std::size_t length)
{
    for (;;) {
        // A socket keeps its own flags, so not blocking is asked for on each call, and a peer that
        // has gone gives an error instead of SIGPIPE.
        const ssize_t written =
            FSocket ? ::send(FHandle, data, length, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(FHandle, data, length);
        if (written > 0) return written;
        if (written == 0) {
            // A regular file that takes nothing would take nothing again.
            if (FRegular) {
                errno = ENOSPC;
                return -1;
            }
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

// Takes the part of a unit already written back out of a regular file: with 300 bytes written up
// to offset 1000, the file is cut to 700. The offset must move back too, or a later write would
// leave a hole. The first error is the one kept.
void TOutputFile::Fail(const QString& reason, std::size_t partial)
{
    if (FRegular && partial > 0) {
        const off_t end = ::lseek(FHandle, 0, SEEK_CUR);
        if (end >= static_cast<off_t>(partial) && ::ftruncate(FHandle, end - static_cast<off_t>(partial)) == 0)
            ::lseek(FHandle, end - static_cast<off_t>(partial), SEEK_SET);
    }
    if (FError.isEmpty()) FError = reason;
}

bool TOutputFile::Write(const char* data, std::size_t length)
{
    if (!IsOpen()) return false;
    if (HasPending()) {
        // Bytes before FPendingAt are already sent and do not count. With a bound of 1000 and 900
        // waiting, a unit of 200 is refused whole.
        if (FPending.size() - FPendingAt + length > FBound) {
            Fail(QStringLiteral("its reader does not keep up: more than %1 wait unread").arg(SizeText(FBound)));
            return false;
        }
        // The sent front is erased only once it is longer than what still waits, so each erase
        // moves fewer bytes than it frees.
        if (FPendingAt > FPending.size() / 2) {
            FPending.erase(0, FPendingAt);
            FPendingAt = 0;
        }
        FPending.append(data, length);
        return Flush();
    }
    std::size_t done = 0;
    while (done < length) {
        const long long written = Put(data + done, length - done);
        if (written < 0) {
            Fail(SystemReason(errno), done);
            return false;
        }
        if (written == 0) break;
        done += static_cast<std::size_t>(written);
    }
    if (done < length) {
        if (length - done > FBound) {
            // Cannot happen for a unit within the bound; a pipe holds the part taken.
            Fail(QStringLiteral("its reader does not keep up: more than %1 wait unread").arg(SizeText(FBound)));
            return false;
        }
        // Room for the whole bound at once: growing by doubling would, for
        // a moment, take twice and a half the bound.
        FPending.reserve(FBound);
        FPending.assign(data + done, length - done);
        FPendingAt = 0;
    }
    return true;
}

bool TOutputFile::WritePending()
{
    while (HasPending()) {
        const long long written = Put(FPending.data() + FPendingAt, FPending.size() - FPendingAt);
        if (written < 0) {
            // The reader has gone: what waits can never be read.
            Drop(SystemReason(errno));
            return false;
        }
        // No room now is not a failure: the rest stays queued for the next call.
        if (written == 0) return true;
        FPendingAt += static_cast<std::size_t>(written);
    }
    FPending.clear();
    FPendingAt = 0;
    return true;
}

void TOutputFile::Drop(const QString& reason)
{
    Fail(reason);
    std::string().swap(FPending);
    FPendingAt = 0;
}

bool TOutputFile::Flush()
{
    const bool wasOpen = IsOpen();
    return WritePending() || !wasOpen;
}

bool TOutputFile::Drain(int timeoutMs, int wakeHandle)
{
    for (;;) {
        if (!WritePending()) return false;
        if (!HasPending()) return true;
        // Each round waits up to timeoutMs anew, so a slow reader that keeps taking bytes is not
        // given up. An error on FHandle also ends the poll, and the next WritePending then meets
        // it.
        pollfd watched[2] = {{FHandle, POLLOUT, 0}, {wakeHandle, POLLIN, 0}};
        const int ready = ::poll(watched, wakeHandle >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            Drop(SystemReason(errno));
            return false;
        }
        if (ready == 0) {
            Drop(QStringLiteral("its reader took nothing for %1 s").arg(timeoutMs / 1000.0));
            return false;
        }
        if (wakeHandle >= 0 && (watched[1].revents & POLLIN)) {
            Drop(QStringLiteral("the program was asked to end before its reader took it all"));
            return false;
        }
    }
}

bool TOutputFile::Close()
{
    std::string().swap(FPending);
    FPendingAt = 0;
    bool whole = true;
    // A descriptor that Attach could not open anew belongs to the caller and stays open. On Linux
    // an interrupted close has already released the descriptor, so EINTR is no failure.
    if (FOwned && FHandle >= 0 && ::close(FHandle) != 0 && errno != EINTR) {
        whole = false;
        if (FError.isEmpty()) FError = SystemReason(errno);
    }
    FHandle = -1;
    FOwned = false;
    return whole;
}
