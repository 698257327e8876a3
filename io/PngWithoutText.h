#pragma once
// A PNG stream without its text chunks (tEXt, zTXt, iTXt). The decoder unpacks
// every compressed text while it reads the header, before any size limit
// applies, and keeps the text with the picture: a small file can so take
// gigabytes. A world has no use for text, so the decoder never sees it.

#include <QIODevice>

// A sequential, read-only view of source from its current position, at most
// length bytes of it, with the text chunks cut out. The chunks are walked as
// they stream past, so nothing is held but one chunk header. Whatever does not
// parse as chunks is passed on as it is, for the decoder to refuse.
class TPngWithoutText : public QIODevice {
public:
    TPngWithoutText(QIODevice& source, qint64 length);

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // Up to n bytes of the source into data, within the length; fewer at the end.
    qint64 Take(char* data, qint64 n);
    // Steps over n bytes of the source; false at its end.
    bool Skip(qint64 n);

    QIODevice& FSource;
    qint64 FLeft;          // source bytes that may still be taken
    qint64 FPass = 8;      // bytes to pass on before the next chunk header: the signature first
    char FHeader[8] = {};  // a chunk header read, passed on from FHeaderAt
    int FHeaderAt = 8;
    int FHeaderSize = 8;
};
