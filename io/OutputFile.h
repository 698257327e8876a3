#pragma once
// Output that never blocks its writer: a file, a pipe, a device or standard
// output, written with non-blocking writes. What the reader does not take at
// once waits in a bounded buffer until Flush() is called when the descriptor
// can take more; a reader that lets more than the bound pile up ends the
// output.
//
// Writes come in units (a row, a line, a picture), each taken whole or not
// at all, so that the output only ever ends on a whole unit: when a write to
// a regular file fails part way (a full disk), the file is cut back to the
// end of the last whole unit.
//
// A failure ends the output once: Write refuses every later unit, Error()
// says why, and what already waits for a pipe's reader may still be flushed.

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <string>

class TOutputFile {
public:
    explicit TOutputFile(std::size_t bound);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Creates the file or empties it. A pipe that no program reads is refused
    // (opening it would wait for a reader). Closes what was open before.
    bool Open(const QString& path);
    // An open descriptor, not owned, such as standard output; name is how
    // messages call it. A pipe, a terminal or a device is written through an
    // opening of its own, so that its writes never block the program and the
    // descriptor's own flags stay as they are.
    void Attach(int descriptor, const QString& name);

    // One unit: false when it is refused (the output is closed, has failed,
    // or fails now; see Error()).
    bool Write(const char* data, std::size_t length);
    // Writes what waits, as far as the descriptor takes it now; false only
    // when the output fails in this call.
    bool Flush();
    // Waits, at most timeoutMs without progress, until nothing waits; a byte
    // to read on wakeHandle (when not -1) ends the wait early. True when
    // nothing waits any more; otherwise the waiting bytes are dropped and,
    // unless the output had failed already, Error() says why.
    bool Drain(int timeoutMs, int wakeHandle = -1);
    // Drops what waits and closes the descriptor if it is owned. False, with
    // Error(), when the system reports that the file was not written whole.
    bool Close();

    // Open and not failed: units are taken.
    bool IsOpen() const { return FHandle >= 0 && FError.isEmpty(); }
    bool HasPending() const { return FHandle >= 0 && FPendingAt < FPending.size(); }
    // The descriptor to watch while HasPending(), else -1.
    int Handle() const { return HasPending() ? FHandle : -1; }
    QString Error() const { return FError; }
    QString Name() const { return FName; }

private:
    // Writes what the descriptor takes now: the count, 0 when it takes
    // nothing now, -1 on failure (errno set).
    long long Put(const char* data, std::size_t length);
    // Ends the output with the reason; a unit partly written to a regular
    // file (partial bytes of it) is cut off.
    void Fail(const QString& reason, std::size_t partial = 0);
    // Writes what waits as far as the descriptor takes it now; false, with
    // the waiting bytes dropped, when the write fails.
    bool WritePending();
    // Ends the output (if it had not failed yet) and drops what waits.
    void Drop(const QString& reason);

    const std::size_t FBound;
    int FHandle = -1;
    bool FOwned = false;
    bool FRegular = false;
    bool FSocket = false;
    std::string FPending;
    std::size_t FPendingAt = 0;
    QString FName;
    QString FError;
};
