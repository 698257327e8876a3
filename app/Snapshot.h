#pragma once
// The picture of the drawing area: --snapshot when the program ends, and
// World > Save picture.

#include <QImage>
#include <QString>

class TMainForm;

// The drawing area between the speed bar and the status line, exactly as the
// surface holds it (and the sensors read it): world pixel (0, 0) at (0, 0).
QImage DrawingArea(const TMainForm& form);

// Writes it as a PNG file; false with the reason in error when it cannot, and
// then no part of a picture is left in a regular file. A pipe that no program
// reads is refused at once; one whose reader is slow gets the picture as fast
// as it reads, waiting at most WaitMs without progress, and a byte to read on
// wakeHandle (a signal to end, when not -1) ends that wait.
bool WriteSnapshot(const TMainForm& form, const QString& path, QString& error, int wakeHandle = -1);

constexpr int SnapshotWaitMs = 5000;
