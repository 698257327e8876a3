#include "app/AboutBox.h"

#include "app/Glyphs.h"
#include "app/windows/OnScreen.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QScreen>

namespace {

QLabel* FixedLabel(QWidget* parent, const QString& text, const QRect& place, bool wrapped)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(place);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(wrapped);
    return label;
}

bool Fits(const QLabel& label)
{
    if (label.wordWrap()) return label.heightForWidth(label.width()) <= label.height();
    const QFontMetrics metrics(label.font());
    return metrics.horizontalAdvance(label.text()) <= label.width() && metrics.height() <= label.height();
}

// The texts are chosen to fit at the usual desktop font sizes; a larger
// desktop font is scaled down for the label rather than cut off.
void ShrinkToFit(QLabel& label)
{
    QFont font = label.font();
    int pixels = QFontInfo(font).pixelSize();
    while (!Fits(label) && pixels > 6) {
        font.setPixelSize(--pixels);
        label.setFont(font);
    }
}

}  // namespace

TAcercaDe::TAcercaDe(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle("About Pranvik");
    setFixedSize(286, 165);
    setSizeGripEnabled(false);

    Image = new QLabel(this);
    Image->setGeometry(16, 16, 33, 33);
    Image->setAlignment(Qt::AlignCenter);
    Image->setPixmap(ProgramIcon().pixmap(32, 32));

    // The single-line labels reach to the bevel's right end.
    ProductName = FixedLabel(this, "Pranvik", QRect(64, 16, 209, 16), false);
    Version = FixedLabel(this, "Pre-release Version 4.0", QRect(64, 32, 209, 16), false);

    Bevel = new QFrame(this);
    Bevel->setFrameShape(QFrame::HLine);
    Bevel->setFrameShadow(QFrame::Sunken);
    Bevel->setGeometry(64, 56, 209, 2);

    Comments = FixedLabel(this, "A round mobile robot simulator.", QRect(64, 72, 198, 26), true);
    Remote = FixedLabel(this, "Control programs drive the robot over TCP port 1040.", QRect(64, 112, 183, 39), true);
    for (QLabel* label : {ProductName, Version, Comments, Remote}) ShrinkToFit(*label);
}

void TAcercaDe::showEvent(QShowEvent* event)
{
    // Centred on the screen at every showing; the frame is not yet known the
    // first time, so the client area is centred then.
    if (QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        PlaceOnScreen(*this, frame.topLeft(), parentWidget());
    }
    QDialog::showEvent(event);
}
