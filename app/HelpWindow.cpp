/*
 * Shows help pages in a text browser beside a keyword list, and keeps the single window that does
 * so. HelpWindowFor picks the folder, then creates the window or moves the existing one to that
 * folder. Loading fills the list with keywords that carry their page targets; typing in the search
 * field hides rows, and activating a row or pressing Return sends its target through ShowPage to
 * the browser. The list, its filter and the current row are shared by typing, arrow keys and
 * Return.
 */
#include "app/HelpWindow.h"

#include "app/Glyphs.h"
#include "app/HelpViewer.h"
#include "app/windows/OnScreen.h"
#include "host/ErrorReport.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QTextStream>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Item data slot for the "page#anchor" target, written by LoadKeywords and read by OpenKeyword.
constexpr int TargetRole = Qt::UserRole;

// Becomes null by itself when the window is deleted, so a later HelpWindowFor creates a new one
// instead of using a dangling pointer.
QPointer<THelpWindow> TheHelpWindow;

}  // namespace

THelpWindow::THelpWindow(const QString& folder, QWidget* parent) : QWidget(parent, Qt::Window), FFolder(folder)
{
    setWindowTitle("Pranvik Help");
    setWindowIcon(ProgramIcon());
    // The help never keeps the program alive once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(820, 580);

    Browser = new QTextBrowser;
    Browser->setOpenExternalLinks(true);

    auto* toolBar = new QToolBar;
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    BackAction =
        toolBar->addAction(style()->standardIcon(QStyle::SP_ArrowBack), "Back", Browser, &QTextBrowser::backward);
    ForwardAction =
        toolBar->addAction(style()->standardIcon(QStyle::SP_ArrowForward), "Forward", Browser, &QTextBrowser::forward);
    ContentsAction = toolBar->addAction(style()->standardIcon(QStyle::SP_DirHomeIcon), "Contents", this,
                                        [this] { ShowPage("index.html"); });
    auto* indexAction = toolBar->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), "Index", this,
                                           &THelpWindow::ShowIndex);
    BackAction->setShortcut(QKeySequence::Back);
    ForwardAction->setShortcut(QKeySequence::Forward);
    // There is no history yet; from here on the browser's availability signals switch both
    // buttons.
    BackAction->setEnabled(false);
    ForwardAction->setEnabled(false);
    indexAction->setToolTip("Search the keyword index");
    connect(Browser, &QTextBrowser::backwardAvailable, BackAction, &QAction::setEnabled);
    connect(Browser, &QTextBrowser::forwardAvailable, ForwardAction, &QAction::setEnabled);
    connect(Browser, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = Browser->documentTitle();
        setWindowTitle(title.isEmpty() ? QString("Pranvik Help") : "Pranvik Help - " + title);
    });

    SearchField = new QLineEdit;
    SearchField->setPlaceholderText("First letters of a keyword");
    SearchField->setClearButtonEnabled(true);
    // Lets eventFilter see the field's key presses before the field handles them.
    SearchField->installEventFilter(this);
    KeywordList = new QListWidget;
    KeywordList->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(SearchField, &QLineEdit::textChanged, this, &THelpWindow::FilterKeywords);
    connect(SearchField, &QLineEdit::returnPressed, this, &THelpWindow::OpenSelectedKeyword);
    connect(KeywordList, &QListWidget::itemActivated, this, &THelpWindow::OpenKeyword);

    auto* indexPane = new QWidget;
    auto* indexLayout = new QVBoxLayout(indexPane);
    indexLayout->setContentsMargins(0, 0, 0, 0);
    auto* prompt = new QLabel("&Type the first letters of a keyword:");
    prompt->setBuddy(SearchField);
    prompt->setWordWrap(true);
    indexLayout->addWidget(prompt);
    indexLayout->addWidget(SearchField);
    indexLayout->addWidget(KeywordList);

    FSplitter = new QSplitter;
    FSplitter->addWidget(indexPane);
    FSplitter->addWidget(Browser);
    // Only the browser pane has a stretch factor, so it takes the extra width when the window
    // grows.
    FSplitter->setStretchFactor(1, 1);
    FSplitter->setSizes({220, 600});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(toolBar);
    layout->addWidget(FSplitter, 1);

    Browser->setSearchPaths({FFolder});
    LoadKeywords();
}

void THelpWindow::SetFolder(const QString& folder)
{
    // The same folder leaves the keyword list, its filter and its selection untouched.
    if (folder == FFolder) return;
    FFolder = folder;
    Browser->setSearchPaths({FFolder});
    LoadKeywords();
}

void THelpWindow::ShowPage(const QString& page)
{
    // File name and anchor are set apart, because fromLocalFile would take a '#' as part of the
    // file name. "howto.html#keys" gives the file howto.html and the fragment "keys".
    QUrl url = QUrl::fromLocalFile(QDir(FFolder).filePath(page.section('#', 0, 0)));
    const QString anchor = page.section('#', 1);
    if (!anchor.isEmpty()) url.setFragment(anchor);
    Browser->setSource(url);
}

void THelpWindow::ShowIndex()
{
    // A collapsed index pane is opened again.
    const QList<int> sizes = FSplitter->sizes();
    // The browser gives up the 220 pixels but is asked to keep at least 200: sizes 0 and 800
    // become 220 and 580, while 0 and 300 become 220 and 200.
    if (sizes.value(0) == 0) FSplitter->setSizes({220, qMax(sizes.value(1) - 220, 200)});
    SearchField->clear();
    // Clearing a field that is already empty emits no textChanged, so the filter is run here to
    // select the first keyword and scroll to it again.
    FilterKeywords(QString());
    SearchField->setFocus(Qt::OtherFocusReason);
}

void THelpWindow::Present()
{
    if (isMinimized()) {
        showNormal();
    } else {
        // Opens within the screen, smaller where the screen is.
        if (!isVisible()) PlaceOnScreen(*this, frameGeometry().topLeft(), QApplication::activeWindow());
        show();
    }
    raise();
    activateWindow();
}

void THelpWindow::FilterKeywords(const QString& prefix)
{
    // An empty key matches every keyword, so clearing the field brings the whole list back.
    const QString key = prefix.trimmed();
    QListWidgetItem* first = nullptr;
    for (int i = 0; i < KeywordList->count(); ++i) {
        QListWidgetItem* item = KeywordList->item(i);
        const bool match = item->text().startsWith(key, Qt::CaseInsensitive);
        item->setHidden(!match);
        if (match && !first) first = item;
    }
    // Without a match this is null and no row stays current.
    KeywordList->setCurrentItem(first);
    if (first) KeywordList->scrollToItem(first, QAbstractItemView::PositionAtTop);
}

QStringList THelpWindow::VisibleKeywords() const
{
    QStringList keywords;
    for (int i = 0; i < KeywordList->count(); ++i) {
        if (!KeywordList->item(i)->isHidden()) keywords << KeywordList->item(i)->text();
    }
    return keywords;
}

void THelpWindow::OpenSelectedKeyword()
{
    QListWidgetItem* item = KeywordList->currentItem();
    // Falls back to the first visible row when there is no current one or the filter hides it.
    // With every row hidden nothing opens.
    if (!item || item->isHidden()) {
        item = nullptr;
        for (int i = 0; i < KeywordList->count() && !item; ++i) {
            if (!KeywordList->item(i)->isHidden()) item = KeywordList->item(i);
        }
    }
    if (item) OpenKeyword(item);
}

bool THelpWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Up and down in the search field walk the filtered list, so that a
    // keyword can be picked without leaving the keyboard's typing position.
    if (watched == SearchField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            MoveSelection(key == Qt::Key_Down ? 1 : -1);
            // Taken here, so the line edit does not act on the key as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Skips hidden rows in the direction of step: with rows 0 and 3 visible and row 0 current, Down
// goes to row 3. At either end the selection stays put. With no current row (-1), Down starts at
// row 0 and Up does nothing.
void THelpWindow::MoveSelection(int step)
{
    int row = KeywordList->currentRow();
    for (int next = row + step; next >= 0 && next < KeywordList->count(); next += step) {
        if (!KeywordList->item(next)->isHidden()) {
            KeywordList->setCurrentRow(next);
            return;
        }
    }
}

void THelpWindow::LoadKeywords()
{
    // Emptied before the file is opened, so a folder without keywords.txt does not keep the
    // previous folder's keywords.
    KeywordList->clear();
    QFile file(QDir(FFolder).filePath("keywords.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;  // an index-less help still has its contents page
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QList<std::pair<QString, QString>> entries;  // keyword, page#anchor
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
        const QString keyword = line.section('\t', 0, 0).trimmed();
        // Everything after the first tab is the target. A line without a tab gets an empty target
        // and is dropped below.
        const QString target = line.section('\t', 1).trimmed();
        if (!keyword.isEmpty() && !target.isEmpty()) entries.append({keyword, target});
    }
    // Stable, so keywords that differ only in case, or not at all, keep their order in the file.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
    for (const auto& [keyword, target] : entries) {
        // Passing the list as parent appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(keyword, KeywordList);
        item->setData(TargetRole, target);
    }
}

void THelpWindow::OpenKeyword(QListWidgetItem* item)
{
    if (item) ShowPage(item->data(TargetRole).toString());
}

THelpWindow* HelpWindowFor(const QStringList& folders)
{
    // Searched again on every call, so an existing window follows if another folder now comes
    // first.
    const QString folder = FindHelpFolder(folders);
    if (folder.isEmpty()) {
        ReportError(QString("The help pages were not found (looked in: %1)").arg(folders.join(", ")));
        return nullptr;
    }
    if (TheHelpWindow) {
        TheHelpWindow->SetFolder(folder);
    } else {
        TheHelpWindow = new THelpWindow(folder);
        // A window without a parent: it goes when the program's loop ends.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { delete TheHelpWindow.data(); });
    }
    return TheHelpWindow;
}

THelpWindow* ExistingHelpWindow()
{
    return TheHelpWindow;
}
