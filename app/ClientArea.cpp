#include "app/ClientArea.h"

#include "app/MainForm.h"
#include "app/ScrollFit.h"
#include "core/Canvas.h"
#include "host/Guarded.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int Bands = TSpeedBar::BarHeight + TStatusLine::BarHeight;
// However small the screen, the client area keeps the bars and this much of
// the drawing area.
constexpr int SmallestDrawingSide = 100;
// How close to the drawing area's edge the robot's centre may come before the
// view follows it: its radius and its sonars' reach (10 + 110), or a quarter
// of the area when that is less.
constexpr int SightMargin = 120;
constexpr int ScrollLineStep = 20;
// The radius of the ring round the selected robot, a few pixels beyond its body.
constexpr double SelectionRing = 14;

// The square where the two scroll bars meet; like the bars it takes its own
// presses, so that none reaches the drawing area.
class TBarCorner : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
};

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

void TSpeedBar::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}
void TSpeedBar::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
void TSpeedBar::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}
void TSpeedBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

TStatusLine::TStatusLine(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(BarHeight);
    UseFaceColour(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    const auto makePanel = [this, layout] {
        auto* panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        // Hints and the remote client's messages are shown as they are, never as markup.
        panel->setTextFormat(Qt::PlainText);
        QPalette text = panel->palette();
        text.setColor(QPalette::WindowText, Qt::black);
        panel->setPalette(text);
        layout->addWidget(panel);
        return panel;
    };
    FPanels[0] = makePanel();
    FRobotPanel = makePanel();
    FRobotPanel->setObjectName(QStringLiteral("RobotPanel"));
    FRobotPanel->hide();
    FPanels[1] = makePanel();
    FPanels[0]->setFixedWidth(Panel0Width);
    layout->setStretch(2, 1);
    // A long hint or message is cut at the panel's edge, never widens the bar.
    FPanels[1]->setMinimumWidth(1);
    FPanels[1]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QLabel* TStatusLine::Panel(int index) const
{
    Q_ASSERT(index == 0 || index == 1);
    return FPanels[index == 0 ? 0 : 1];
}

void TStatusLine::ShowRobot(const QString& text, const QString& widest)
{
    // The frame, the indent on the left and as much on the right.
    const int width = FRobotPanel->fontMetrics().horizontalAdvance(widest) + 2 * FRobotPanel->frameWidth()
                      + 2 * FRobotPanel->indent() + 2;
    if (FRobotPanel->width() != width || FRobotPanel->isHidden()) FRobotPanel->setFixedWidth(width);
    if (FRobotPanel->text() != text) FRobotPanel->setText(text);
    FRobotPanel->show();
}

void TStatusLine::HideRobot()
{
    FRobotPanel->hide();
}

void TStatusLine::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}
void TStatusLine::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
void TStatusLine::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}
void TStatusLine::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

TClientArea::TClientArea(TMainForm& form, const TCanvas& surface, QWidget* parent)
    : QWidget(parent),
      FForm(form),
      FSurface(surface),
      FSpeedBar(new TSpeedBar(this)),
      FStatusLine(new TStatusLine(this)),
      FHBar(new QScrollBar(Qt::Horizontal, this)),
      FVBar(new QScrollBar(Qt::Vertical, this)),
      FCorner(new TBarCorner(this))
{
    // Every pixel comes from the raster.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    UseFaceColour(FCorner);
    for (QScrollBar* bar : {FHBar, FVBar}) {
        // The keyboard drives the robot; the bars never take the focus.
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setSingleStep(ScrollLineStep);
        bar->hide();
        connect(bar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    }
    FCorner->hide();
    form.installEventFilter(this);
}

QMargins TClientArea::WindowFrame() const
{
    const QRect frame = FForm.frameGeometry();
    const QRect inner = FForm.geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

QSize TClientArea::LargestSize() const
{
    const QScreen* screen = FForm.screen();
    if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QMargins frame = WindowFrame();
    int menu = 0;
    if (const auto* bar = qobject_cast<const QMenuBar*>(FForm.menuWidget()); bar && !bar->isNativeMenuBar())
        menu = bar->sizeHint().height();
    const QSize available = screen->availableGeometry().size();
    const QSize limit(available.width() - frame.left() - frame.right(),
                      available.height() - frame.top() - frame.bottom() - menu);
    return limit.expandedTo(QSize(SmallestDrawingSide, Bands + SmallestDrawingSide));
}

void TClientArea::ApplyLimit()
{
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    FFrame = WindowFrame();
    setFixedSize(FittedClientSize(QSize(FSurface.Width(), FSurface.Height()), LargestSize(), extent));
    LayOutBars();
    // The window follows at once.
    if (QLayout* layout = FForm.layout()) layout->activate();
}

void TClientArea::FitToSurface()
{
    ApplyLimit();
    if (size() == QSize(FSurface.Width(), FSurface.Height())) return;
    // Cut to the screen: a window that reaches past the screen's area would
    // hide the part that scrolling was to show.
    const QScreen* screen = FForm.screen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QRect frame = FForm.frameGeometry();
    const QPoint corner(std::clamp(frame.left(), available.left(),
                                   std::max(available.left(), available.left() + available.width() - frame.width())),
                        std::clamp(frame.top(), available.top(),
                                   std::max(available.top(), available.top() + available.height() - frame.height())));
    if (corner != frame.topLeft()) FForm.move(corner);
}

bool TClientArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &FForm && (event->type() == QEvent::Show || event->type() == QEvent::Move)
        && WindowFrame() != FFrame)
        FitToSurface();
    return QWidget::eventFilter(watched, event);
}

void TClientArea::LayOutBars()
{
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const QSize surface(FSurface.Width(), FSurface.Height());
    const TScrollBars bars = NeededBars(size(), surface, Bands, extent);
    const QRect area = DrawingRect(size(), TSpeedBar::BarHeight, TStatusLine::BarHeight, bars, extent);
    FHBar->setGeometry(area.left(), area.bottom() + 1, area.width(), extent);
    FHBar->setRange(0, std::max(0, surface.width() - area.width()));
    FHBar->setPageStep(std::max(1, area.width()));
    FVBar->setGeometry(area.right() + 1, area.top(), extent, area.height());
    FVBar->setRange(0, std::max(0, surface.height() - Bands - area.height()));
    FVBar->setPageStep(std::max(1, area.height()));
    FCorner->setGeometry(area.right() + 1, area.bottom() + 1, extent, extent);
    FHBar->setVisible(bars.Horizontal);
    FVBar->setVisible(bars.Vertical);
    FCorner->setVisible(bars.Horizontal && bars.Vertical);
    update();
}

QRect TClientArea::DrawingArea() const
{
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return DrawingRect(size(), TSpeedBar::BarHeight, TStatusLine::BarHeight,
                       {FHBar->isVisibleTo(this), FVBar->isVisibleTo(this)}, extent);
}

QPoint TClientArea::ScrollPosition() const
{
    return QPoint(FHBar->value(), FVBar->value());
}

void TClientArea::ScrollTo(QPoint position)
{
    FHBar->setValue(position.x());
    FVBar->setValue(position.y());
}

void TClientArea::KeepInSight(int x, int y)
{
    const QRect area = DrawingArea();
    const QPoint scroll = ScrollPosition();
    // Far-off points are taken at the raster's edge, where the scroll stops anyway.
    x = std::clamp(x, 0, FSurface.Width());
    y = std::clamp(y, 0, FSurface.Height());
    const int marginX = std::min(SightMargin, area.width() / 4);
    const int marginY = std::min(SightMargin, area.height() / 4);
    QPoint to = scroll;
    // Raster pixel (x, y) is shown at client pixel (x, y) - scroll.
    if (x - scroll.x() < area.left() + marginX)
        to.rx() = x - area.left() - marginX;
    else if (x - scroll.x() > area.right() - marginX)
        to.rx() = x - area.right() + marginX;
    if (y - scroll.y() < area.top() + marginY)
        to.ry() = y - area.top() - marginY;
    else if (y - scroll.y() > area.bottom() - marginY)
        to.ry() = y - area.bottom() + marginY;
    if (to != scroll) ScrollTo(to);
}

void TClientArea::paintEvent(QPaintEvent* event)
{
    // Shows the raster as it is: an expose wipes no trace.
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, Qt::white);
    const QRect shown = area & DrawingArea();
    if (!shown.isEmpty()) painter.drawImage(shown, FSurface.Image(), shown.translated(ScrollPosition()));
    if (FForm.Simulation.RobotCount() > 1) MarkSelectedRobot(painter);
}

void TClientArea::MarkSelectedRobot(QPainter& painter) const
{
    // On the screen only: the surface, which the probes read, has no ring.
    const TRobot& robot = FForm.SelectedRobot();
    if (!std::isfinite(robot.GetX()) || !std::isfinite(robot.GetY())) return;
    const QPointF centre =
        QPointF(robot.GetX(), robot.GetY() + FForm.SpeedBarHeight()) - QPointF(ScrollPosition()) + QPointF(0.5, 0.5);
    const QRectF area = DrawingArea();
    const double reach = SelectionRing + 2;
    if (!area.adjusted(-reach, -reach, reach, reach).contains(centre)) return;
    painter.save();
    painter.setClipRect(DrawingArea());
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    // White under black dashes: seen on the ground and on obstacles alike.
    painter.setPen(QPen(Qt::white, 1));
    painter.drawEllipse(centre, SelectionRing, SelectionRing);
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.drawEllipse(centre, SelectionRing, SelectionRing);
    painter.restore();
}

void TClientArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FSpeedBar->setGeometry(0, 0, width(), TSpeedBar::BarHeight);
    FStatusLine->setGeometry(0, height() - TStatusLine::BarHeight, width(), TStatusLine::BarHeight);
    LayOutBars();
}

QPoint TClientArea::ToRaster(QPointF widgetPoint) const
{
    return widgetPoint.toPoint() + ScrollPosition();
}

void TClientArea::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = ToRaster(event->position());
    Guarded([&] { FForm.FormMouseDown(event->button(), p.x(), p.y()); });
}

void TClientArea::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = ToRaster(event->position());
    Guarded([&] {
        // A release that went elsewhere (to a box that opened mid-gesture and
        // blocked the window) still ends the gesture: a move with no button
        // held shows that it happened.
        if (event->buttons() == Qt::NoButton) FForm.EndAiming();
        FForm.FormMouseMove(p.x(), p.y());
    });
}

void TClientArea::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = ToRaster(event->position());
    Guarded([&] { FForm.FormMouseUp(event->button(), p.x(), p.y()); });
}

void TClientArea::wheelEvent(QWheelEvent* event)
{
    const bool sideways = (event->modifiers() & Qt::ShiftModifier)
                          || std::abs(event->angleDelta().x()) > std::abs(event->angleDelta().y());
    QScrollBar* bar = sideways ? FHBar : FVBar;
    if (bar->isVisibleTo(this))
        QCoreApplication::sendEvent(bar, event);
    else
        event->ignore();
}

void TClientArea::contextMenuEvent(QContextMenuEvent* event)
{
    if (FForm.PopupMenu) FForm.PopupMenu->popup(event->globalPos());
}
