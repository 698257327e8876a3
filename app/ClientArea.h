#pragma once
// The main window's client area: the speed bar on top, the status line at the
// bottom and, between them, the drawing area. The area shows the main window's
// raster (the bars cover its two excluded bands), and presses, moves and
// releases outside the bars reach the main window's mouse handlers in client
// pixels of that raster.
//
// A raster larger than the screen allows is shown through a scrolled drawing
// area: the client area grows at most to what the screen's available area
// leaves it, scroll bars appear inside the bars, and a pixel of the drawing
// area at (x, y) is raster pixel (x, y) plus the scroll position. A raster
// that fits is shown whole, at scroll position (0, 0), with no bars.

#include <QFrame>
#include <QMargins>
#include <QWidget>

class QLabel;
class QPainter;
class QScrollBar;
class TCanvas;
class TMainForm;

// 33 pixels high, raised inner and lowered outer bevel; holds the speed buttons.
class TSpeedBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int BarHeight = 33;
    explicit TSpeedBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The bar takes its own presses so that none reaches the drawing area.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// 20 pixels high, no size grip, two panels: 0 (160 wide) the connection state,
// 1 (the rest) hints and remote messages. With several robots a third panel
// between them names the selected robot; it is hidden with one.
class TStatusLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int BarHeight = 20;
    static constexpr int Panel0Width = 160;
    explicit TStatusLine(QWidget* parent = nullptr);

    // index 0 or 1: Panel(i)->setText(...), Panel(i)->text().
    QLabel* Panel(int index) const;
    // The selected robot's panel: hidden, or showing text, as wide as its
    // widest text (widest) needs.
    QLabel* RobotPanel() const { return FRobotPanel; }
    void ShowRobot(const QString& text, const QString& widest);
    void HideRobot();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QLabel* FPanels[2] = {nullptr, nullptr};
    QLabel* FRobotPanel = nullptr;
};

class TClientArea : public QWidget {
    Q_OBJECT
public:
    // surface: the raster shown, the same size as this widget; both outlive it.
    TClientArea(TMainForm& form, const TCanvas& surface, QWidget* parent = nullptr);

    TSpeedBar* SpeedBar() const { return FSpeedBar; }
    TStatusLine* StatusLine() const { return FStatusLine; }

    // Sizes the client area to the raster, within the screen, after the
    // raster's size has changed, and the window with it (its top-left corner
    // stays, unless the window must move to lie within the screen's area).
    void FitToSurface();
    // The largest client area that keeps the window within its screen's
    // available area.
    QSize LargestSize() const;

    // Raster pixel shown at the drawing area's top-left corner, (0, 0) unless
    // scrolled; within the scroll bars' ranges.
    QPoint ScrollPosition() const;
    void ScrollTo(QPoint position);
    // Scrolls as little as needed to show raster pixel (x, y) with a margin
    // around it; nothing when it is in sight or the raster fits.
    void KeepInSight(int x, int y);
    // The drawing area in client pixels.
    QRect DrawingArea() const;
    QScrollBar* HorizontalBar() const { return FHBar; }
    QScrollBar* VerticalBar() const { return FVBar; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The window's frame is known only once it is shown: the limit follows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPoint ToRaster(QPointF widgetPoint) const;
    // With several robots, a ring round the selected one.
    void MarkSelectedRobot(QPainter& painter) const;
    void LayOutBars();
    // Sets the client's size for the current limit.
    void ApplyLimit();
    QMargins WindowFrame() const;

    TMainForm& FForm;
    const TCanvas& FSurface;
    TSpeedBar* FSpeedBar;
    TStatusLine* FStatusLine;
    QScrollBar* FHBar;
    QScrollBar* FVBar;
    QWidget* FCorner;
    QMargins FFrame;  // the window frame the last limit was taken with
};
