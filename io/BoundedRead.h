#pragma once
// A whole file read into memory the program owns, with plain reads and a cap.
// A file that shrinks or grows meanwhile changes only what is read (a mapped
// file that shrinks kills the program with a bus error), and a file without
// end (such as /proc/self/pagemap, which claims no size and reads on and on)
// stops at the cap instead of filling the memory.

#include <QByteArray>
#include <QFile>

enum class TBoundedRead { Ok, Failed, TooLarge };

// The file's data up to its end, or up to the first byte equal to stopAt when
// stopAt is 0 to 255 (that byte and what follows are left out). TooLarge once
// more than maxBytes have been read; Failed leaves the reason in the file's
// error.
TBoundedRead ReadBounded(QFile& file, qint64 maxBytes, QByteArray& bytes, int stopAt = -1);
