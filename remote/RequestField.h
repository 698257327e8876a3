#pragma once
// A request's fixed-position field: the bytes from a 0-based start, shorter
// or empty when the chunk ends early, as the conversions then refuse them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

inline QByteArrayView RequestField(const QByteArray& chunk, qsizetype start, qsizetype length)
{
    return QByteArrayView(chunk)
        .sliced(qMin(start, chunk.size()))
        .first(qMin(length, qMax<qsizetype>(0, chunk.size() - start)));
}

// The field as an error message quotes it.
inline QString FieldText(QByteArrayView field)
{
    return QString::fromLatin1(field);
}
