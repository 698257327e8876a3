#pragma once
// The help viewer: one window for the whole run, created on first use. Pages
// on the right with back, forward and contents buttons; on the left a keyword
// index filtered by the first letters typed into its search field.
//
// The index is read from keywords.txt in the help folder: one entry a line,
// "keyword<TAB>page#anchor"; blank lines and lines starting with # are skipped.

#include <QString>
#include <QStringList>
#include <QWidget>

class QAction;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QSplitter;
class QTextBrowser;

class THelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit THelpWindow(const QString& folder, QWidget* parent = nullptr);

    QString Folder() const { return FFolder; }
    // Changes the folder, reading its keyword index again.
    void SetFolder(const QString& folder);

    // page: a file of the help folder, optionally with "#anchor".
    void ShowPage(const QString& page);
    // Shows the index pane with the search field empty and focused.
    void ShowIndex();
    // Shows the window and brings it to the front.
    void Present();

    // Hides the keywords that do not start with prefix (case ignored) and
    // selects the first one left.
    void FilterKeywords(const QString& prefix);
    // The keywords not hidden by the filter, in list order.
    QStringList VisibleKeywords() const;
    // Opens the page of the selected keyword, or of the first visible one.
    void OpenSelectedKeyword();

    QTextBrowser* Browser = nullptr;
    QLineEdit* SearchField = nullptr;
    QListWidget* KeywordList = nullptr;
    QAction* BackAction = nullptr;
    QAction* ForwardAction = nullptr;
    QAction* ContentsAction = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadKeywords();
    void OpenKeyword(QListWidgetItem* item);
    void MoveSelection(int step);

    QString FFolder;
    QSplitter* FSplitter = nullptr;
};

// The one viewer, on the first of folders that holds the help pages: created
// on first use and kept. When no folder holds them, reports it and returns
// nullptr.
THelpWindow* HelpWindowFor(const QStringList& folders);
// The viewer if it has been created, else nullptr.
THelpWindow* ExistingHelpWindow();
