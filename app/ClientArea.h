#pragma once
// The main window's client area: the speed bar on top, the status line at the
// bottom and, between them, the drawing area. The whole area shows the main
// window's raster (the bars cover its two excluded bands), and presses, moves
// and releases outside the bars reach the main window's mouse handlers in
// client pixels.

#include <QFrame>
#include <QWidget>

class QLabel;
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
// 1 (the rest) hints and remote messages.
class TStatusLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int BarHeight = 20;
    static constexpr int Panel0Width = 160;
    explicit TStatusLine(QWidget* parent = nullptr);

    // index 0 or 1: Panel(i)->setText(...), Panel(i)->text().
    QLabel* Panel(int index) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QLabel* FPanels[2] = {nullptr, nullptr};
};

class TClientArea : public QWidget {
    Q_OBJECT
public:
    // surface: the raster shown, the same size as this widget; both outlive it.
    TClientArea(TMainForm& form, const TCanvas& surface, QWidget* parent = nullptr);

    TSpeedBar* SpeedBar() const { return FSpeedBar; }
    TStatusLine* StatusLine() const { return FStatusLine; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TMainForm& FForm;
    const TCanvas& FSurface;
    TSpeedBar* FSpeedBar;
    TStatusLine* FStatusLine;
};
