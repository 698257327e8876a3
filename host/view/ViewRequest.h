#pragma once
// The view's HTTP side, without a socket: the head of a request read and
// judged, and the answers. Only the page's own files are served, from the
// program's resources, by an exact name; nothing of a request ever names a
// file on the disk. Every answer closes the connection.

#include <QByteArray>
#include <QString>

namespace view {

// The most a request's head may take (request line and headers).
constexpr qsizetype LargestHead = 8192;

enum class TRequestAnswer {
    Incomplete,   // the head has not all arrived yet
    Page,         // a file of the page: Resource names it
    Upgrade,      // a WebSocket handshake on /ws, to be handed over
    NotFound,     // 404
    NotAllowed,   // 405: another method than GET
    NeedUpgrade,  // 426: /ws without a WebSocket handshake
    Forbidden,    // 403: a handshake from a page of another origin
    TooLarge,     // 431: no end of the head within LargestHead
    Bad,          // 400: not an HTTP request
};

struct TRequestHead {
    TRequestAnswer Answer = TRequestAnswer::Incomplete;
    QString Resource;  // Page: the resource's name (":/view/index.html")
    QByteArray Type;   // Page: its content type
    QByteArray Method, Path;
};

// Judges what has arrived of a request so far (at most LargestHead + 1
// bytes are looked at).
TRequestHead ReadRequestHead(const QByteArray& arrived);

// A whole answer with its status line, headers and body.
QByteArray PageAnswer(const QByteArray& body, const QByteArray& type);
QByteArray ErrorAnswer(TRequestAnswer answer);

}  // namespace view
