/*
 * Decides how to answer an HTTP request from the bytes that have arrived, and builds the answers,
 * without touching a socket. ReadRequestHead parses from the first byte on every call and keeps
 * nothing, so it can be called again with the longer buffer as more arrives. Its Answer selects
 * what follows: a page's Resource and Type lead to PageAnswer, a refusal to ErrorAnswer.
 */
#include "host/view/ViewRequest.h"

#include <QList>
#include <algorithm>
#include <array>

namespace view {

namespace {

struct TPageFile {
    const char* Path;
    const char* Resource;
    const char* Type;
};

// Request paths are compared whole with these entries and never used to build a file name, so
// "/../view.js" is simply not found. A new page file needs an entry here.
constexpr std::array<TPageFile, 4> PageFiles{{
    {"/", ":/view/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/view/index.html", "text/html; charset=utf-8"},
    {"/view.js", ":/view/view.js", "text/javascript; charset=utf-8"},
    {"/view.css", ":/view/view.css", "text/css; charset=utf-8"},
}};

// A header's value (the first of that name), trimmed; null when absent.
QByteArray Header(const QList<QByteArray>& lines, const QByteArray& name)
{
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            const QByteArray value = line.mid(colon + 1).trimmed();
            // A header that is present but empty must not come back null: SameOrigin accepts a
            // null Origin as absent, but refuses an empty one.
            return value.isNull() ? QByteArray("") : value;
        }
    }
    return {};
}

bool HasToken(const QByteArray& value, const QByteArray& token)
{
    // Whole list items are compared, so "keep-alive, Upgrade" contains "upgrade" but "upgrades"
    // does not. An absent header yields false.
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// A page of this server itself: an Origin of http://HOST where HOST is the
// Host header (the address the browser reached the server at).
bool SameOrigin(const QByteArray& origin, const QByteArray& host)
{
    return origin.isNull() || (!host.isEmpty() && origin.compare("http://" + host, Qt::CaseInsensitive) == 0);
}

}  // namespace

TRequestHead ReadRequestHead(const QByteArray& arrived)
{
    TRequestHead head;
    // The blank line must end within the first LargestHead bytes; one found later would not count,
    // and the head becomes TooLarge.
    const qsizetype end = arrived.left(LargestHead).indexOf("\r\n\r\n");
    if (end < 0) {
        // An HTTP request starts with a method in capitals: anything else is
        // refused at once rather than waited for.
        const qsizetype space = arrived.indexOf(' ');
        // With no space yet, up to 16 bytes are checked: "GE" may still grow into "GET", while
        // "ge" is refused at once.
        const QByteArray first = arrived.left(space < 0 ? std::min<qsizetype>(arrived.size(), 16) : space);
        for (const char c : first)
            if (c < 'A' || c > 'Z') {
                head.Answer = TRequestAnswer::Bad;
                return head;
            }
        if (space > 16)
            head.Answer = TRequestAnswer::Bad;
        else if (arrived.size() > LargestHead)
            head.Answer = TRequestAnswer::TooLarge;
        // When no check above has set it, Answer keeps its initial value: the head is not whole
        // yet.
        return head;
    }
    // Splitting at '\n' leaves a '\r' on the lines, which the trimming here and in Header removes.
    const QList<QByteArray> lines = arrived.left(end).split('\n');
    const QList<QByteArray> request = lines.first().trimmed().split(' ');
    // A doubled space gives a fourth, empty part and is refused too.
    if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) {
        head.Answer = TRequestAnswer::Bad;
        return head;
    }
    head.Method = request[0];
    head.Path = request[1];
    const qsizetype query = head.Path.indexOf('?');
    if (query >= 0) head.Path.truncate(query);
    // The method is checked before the path, so a POST to an unknown path gets 405, not 404.
    if (head.Method != "GET") {
        head.Answer = TRequestAnswer::NotAllowed;
        return head;
    }
    if (head.Path == "/ws") {
        const bool handshake = HasToken(Header(lines, "Upgrade"), "websocket")
                               && HasToken(Header(lines, "Connection"), "upgrade")
                               && !Header(lines, "Sec-WebSocket-Key").isEmpty();
        if (!handshake)
            head.Answer = TRequestAnswer::NeedUpgrade;
        else if (!SameOrigin(Header(lines, "Origin"), Header(lines, "Host")))
            head.Answer = TRequestAnswer::Forbidden;
        else
            head.Answer = TRequestAnswer::Upgrade;
        return head;
    }
    for (const TPageFile& file : PageFiles) {
        if (head.Path == file.Path) {
            head.Answer = TRequestAnswer::Page;
            head.Resource = QString::fromLatin1(file.Resource);
            head.Type = file.Type;
            return head;
        }
    }
    head.Answer = TRequestAnswer::NotFound;
    return head;
}

QByteArray PageAnswer(const QByteArray& body, const QByteArray& type)
{
    // The type goes into the header unescaped, so it must hold no line break. The policy blocks
    // scripts and styles from other hosts, and inline ones.
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
             "Content-Security-Policy: default-src 'self'; img-src 'self' blob:; connect-src 'self'\r\n"
             "Connection: close\r\n\r\n"
           + body;
}

QByteArray ErrorAnswer(TRequestAnswer answer)
{
    QByteArray status;
    QByteArray extra;
    switch (answer) {
        case TRequestAnswer::NotFound:
            status = "404 Not Found";
            break;
        case TRequestAnswer::NotAllowed:
            status = "405 Method Not Allowed";
            extra = "Allow: GET\r\n";
            break;
        case TRequestAnswer::NeedUpgrade:
            status = "426 Upgrade Required";
            extra = "Upgrade: websocket\r\n";
            break;
        case TRequestAnswer::Forbidden:
            status = "403 Forbidden";
            break;
        case TRequestAnswer::TooLarge:
            status = "431 Request Header Fields Too Large";
            break;
        // Every value without a case of its own ends here, Page and Upgrade included, so callers
        // should pass only refusals.
        default:
            status = "400 Bad Request";
            break;
    }
    // Skips the three digits and the space: "404 Not Found" gives the body "Not Found\n", 10 bytes
    // long.
    const QByteArray body = status.mid(4) + "\n";
    return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace view
