/*
 * Moves a window to the wanted point, clamped to the available area of one screen. The frame's
 * margins are measured first, because the size is limited without the frame while the position is
 * limited with it. With no screen at all the window is moved unclamped.
 */
#include "app/windows/OnScreen.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

QMargins FrameOf(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

}  // namespace

void PlaceOnScreen(QWidget& window, QPoint topLeft, const QWidget* reference)
{
    const QScreen* screen = QGuiApplication::screenAt(topLeft);
    if (!screen) screen = reference ? reference->screen() : window.screen();
    if (!screen) {
        window.move(topLeft);
        return;
    }
    const QRect area = screen->availableGeometry();
    QMargins frame = FrameOf(window);
    // A window not yet shown can report equal frame and inner rectangles, so its margins are all
    // 0.
    if (frame.isNull() && reference) frame = FrameOf(*reference);
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    if (window.minimumSize() != window.maximumSize() && !room.isEmpty())
        window.resize(window.size().boundedTo(room).expandedTo(window.minimumSize()));
    const QSize outer = window.size().grownBy(frame);
    // With an area from 0, 1920 wide, and an outer width of 400, x ends at 1520 at most. For a
    // width of 2000 the inner max gives 0 instead of -80, which keeps the clamp's bounds in order.
    const int x =
        std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.left() + area.width() - outer.width()));
    const int y =
        std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.top() + area.height() - outer.height()));
    window.move(x, y);
}
