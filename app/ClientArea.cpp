#include "ClientArea.h"

#include "Canvas.h"
#include "Guarded.h"
#include "MainForm.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace {

// The bars keep the usual face colour under the white window.
void UseFaceColour(QWidget* bar)
{
    QPalette face = bar->palette();
    face.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
    bar->setPalette(face);
    bar->setAutoFillBackground(true);
}

}  // namespace

TSpeedBar::TSpeedBar(QWidget* parent) : QFrame(parent)
{
    setFixedHeight(BarHeight);
    UseFaceColour(this);
}

void TSpeedBar::paintEvent(QPaintEvent*)
{
    // Lowered outer bevel, raised inner bevel, both one pixel wide.
    QPainter painter(this);
    const QRect outer = rect();
    qDrawShadePanel(&painter, outer, palette(), true, 1);
    qDrawShadePanel(&painter, outer.adjusted(1, 1, -1, -1), palette(), false, 1);
}

void TSpeedBar::mousePressEvent(QMouseEvent* event) { event->accept(); }
void TSpeedBar::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void TSpeedBar::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void TSpeedBar::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

TStatusLine::TStatusLine(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(BarHeight);
    UseFaceColour(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    for (QLabel*& panel : FPanels) {
        panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        // Hints and the remote client's messages are shown as they are, never as markup.
        panel->setTextFormat(Qt::PlainText);
        QPalette text = panel->palette();
        text.setColor(QPalette::WindowText, Qt::black);
        panel->setPalette(text);
        layout->addWidget(panel);
    }
    FPanels[0]->setFixedWidth(Panel0Width);
    layout->setStretch(1, 1);
    // A long hint or message is cut at the panel's edge, never widens the bar.
    FPanels[1]->setMinimumWidth(1);
    FPanels[1]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QLabel* TStatusLine::Panel(int index) const
{
    Q_ASSERT(index == 0 || index == 1);
    return FPanels[index == 0 ? 0 : 1];
}

void TStatusLine::mousePressEvent(QMouseEvent* event) { event->accept(); }
void TStatusLine::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void TStatusLine::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void TStatusLine::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

TClientArea::TClientArea(TMainForm& form, const TCanvas& surface, QWidget* parent)
    : QWidget(parent),
      FForm(form),
      FSurface(surface),
      FSpeedBar(new TSpeedBar(this)),
      FStatusLine(new TStatusLine(this))
{
    // Every pixel comes from the raster.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void TClientArea::paintEvent(QPaintEvent* event)
{
    // Shows the raster as it is: an expose wipes no trace.
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, Qt::white);
    painter.drawImage(area, FSurface.Image(), area);
}

void TClientArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FSpeedBar->setGeometry(0, 0, width(), TSpeedBar::BarHeight);
    FStatusLine->setGeometry(0, height() - TStatusLine::BarHeight, width(), TStatusLine::BarHeight);
}

void TClientArea::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    Guarded([&] { FForm.FormMouseDown(event->button(), p.x(), p.y()); });
}

void TClientArea::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    Guarded([&] {
        // A release that went elsewhere (to a box that opened mid-gesture and
        // blocked the window) still ends the gesture: a move with no button
        // held shows that it happened.
        if (event->buttons() == Qt::NoButton)
            FForm.EndAiming();
        FForm.FormMouseMove(p.x(), p.y());
    });
}

void TClientArea::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    Guarded([&] { FForm.FormMouseUp(event->button(), p.x(), p.y()); });
}

void TClientArea::contextMenuEvent(QContextMenuEvent* event)
{
    if (FForm.PopupMenu)
        FForm.PopupMenu->popup(event->globalPos());
}
