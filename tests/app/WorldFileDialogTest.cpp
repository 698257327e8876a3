// The open dialog of Open and Merge: its filters as the dialog shows and
// applies them, the folder it starts in, and the folder it keeps. The dialog is
// Qt's own on the offscreen platform; modal showings are answered from a timer
// and closed whatever happens, so that no test can wait on them.

#include "app/WorldFileDialog.h"
#include "tests/app/MainWindowFixture.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <functional>
#include <set>

namespace {

const QString SourceWorlds = QDir::cleanPath(PRANVIK_SOURCE_DIR "/worlds");

QString Clean(const QString& folder)
{
    return QDir(folder).canonicalPath();
}

void Touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("300 200\n");
}

// Runs answer on the next file dialog once it is shown modally, then closes
// it if answer left it open. Gives up after five seconds.
void AnswerFileDialog(std::function<void(QFileDialog&)> answer)
{
    auto* poll = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog && clock->elapsed() < 5000) return;
        poll->stop();
        poll->deleteLater();
        delete clock;
        if (!dialog) {
            ADD_FAILURE() << "no file dialog was shown";
            return;
        }
        answer(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
    poll->start(10);
}

// Types the full path of an existing file in the open dialog and accepts it.
std::function<void(QFileDialog&)> Pick(const QString& path, QString* startedIn = nullptr)
{
    return [=](QFileDialog& dialog) {
        if (startedIn) *startedIn = Clean(dialog.directory().absolutePath());
        ASSERT_TRUE(QFileInfo::exists(path));
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        name->setText(path);
        static_cast<QDialog&>(dialog).accept();  // the file dialog checks the pick
    };
}

// The names the dialog lists in its folder once it has read it.
std::set<QString> Listed(QFileDialog& dialog, const std::set<QString>& expected)
{
    auto* view = dialog.findChild<QListView*>("listView");
    std::set<QString> names;
    if (!view) return names;
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        names.clear();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            names.insert(view->model()->index(row, 0, root).data().toString());
    } while (names != expected && clock.elapsed() < 2000);
    return names;
}

std::string Joined(const std::set<QString>& names)
{
    QStringList list(names.begin(), names.end());
    return list.join(' ').toStdString();
}

TEST(WorldFileDialogTest, ShowsTheCaptionsWithoutTheirPatterns)
{
    QFileDialog dialog;
    TWorldFileDialog(QDir::currentPath(), {}).Prepare(dialog, "Merge");
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Merge");
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    auto* combo = dialog.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_TRUE(combo);
    QStringList captions;
    for (int i = 0; i < combo->count(); ++i) captions << combo->itemText(i);
    EXPECT_EQ(captions.join('|').toStdString(),
              "World files|Object world files|Bitmap files|Pictures|Text files|All files (*)");
    EXPECT_EQ(combo->currentIndex(), 0);
}

// Each filter as the dialog applies it, in a folder of every kind of file.
TEST(WorldFileDialogTest, EachFilterListsItsFiles)
{
    QTemporaryDir folder;
    for (const char* name : {"room.wld", "arena.bmp", "photo.png", "icon.gif", "notes.txt", "README", "Makefile"})
        Touch(folder.filePath(name));
    const QStringList filters = WorldFileFilters();
    const std::set<QString> expected[] = {
        {"room.wld", "arena.bmp"},
        {"room.wld"},
        {"arena.bmp"},
        {"arena.bmp", "photo.png", "icon.gif"},
        {"notes.txt"},
        {"room.wld", "arena.bmp", "photo.png", "icon.gif", "notes.txt", "README", "Makefile"},
    };
    ASSERT_EQ(filters.size(), std::size(expected));

    QFileDialog dialog;
    TWorldFileDialog(folder.path(), {}).Prepare(dialog, "Open");
    dialog.show();
    for (qsizetype i = 0; i < filters.size(); ++i) {
        SCOPED_TRACE(filters[i].toStdString());
        dialog.selectNameFilter(filters[i]);
        EXPECT_EQ(Joined(Listed(dialog, expected[i])), Joined(expected[i]));
    }
    dialog.hide();
}

TEST(WorldFileDialogTest, FirstStartsInTheSampleWorldsUnlessTheCurrentFolderHasWorlds)
{
    QTemporaryDir current, samples;
    const QString missing = current.filePath("no-such-folder");
    Touch(current.filePath("README"));
    Touch(current.filePath("notes.txt"));
    const struct {
        const char* What;
        QStringList Samples;
        QString Expected;
    } cases[] = {
        {"no world files here: the first sample folder that exists", {missing, samples.path()}, samples.path()},
        {"no sample folder at all: here", {missing}, current.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QFileDialog dialog;
        TWorldFileDialog(current.path(), c.Samples).Prepare(dialog, "Open");
        EXPECT_EQ(Clean(dialog.directory().absolutePath()).toStdString(), Clean(c.Expected).toStdString());
    }
    for (const char* world : {"maze.wld", "arena.bmp"}) {
        SCOPED_TRACE(world);
        QTemporaryDir withWorld;
        Touch(withWorld.filePath(world));
        EXPECT_EQ(Clean(TWorldFileDialog(withWorld.path(), {samples.path()}).StartFolder()).toStdString(),
                  Clean(withWorld.path()).toStdString());
    }
}

TEST(WorldFileDialogTest, SampleWorldsAreFoundBesideTheProgramThenInTheSourceTree)
{
    const QStringList folders = SampleWorldFolders("/opt/pranvik/bin");
    ASSERT_EQ(folders.size(), 2);
    EXPECT_TRUE(folders[0].startsWith("/opt/pranvik/")) << folders[0].toStdString();
    EXPECT_TRUE(folders[0].endsWith("/pranvik/worlds")) << folders[0].toStdString();
    EXPECT_EQ(folders[1].toStdString(), SourceWorlds.toStdString());
    EXPECT_TRUE(QFileInfo::exists(SourceWorlds + "/room.wld"));
}

// Open and Merge share one dialog: its first showing starts in the sample
// worlds (the test program is not installed, and its working folder here has
// no world), later showings where the last pick was, also after a cancel.
TEST(WorldFileDialogTest, TheMainWindowsDialogKeepsTheFolderOfTheLastPick)
{
    QTemporaryDir elsewhere, working;
    const QString picked = elsewhere.filePath("small.wld");
    Touch(picked);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    CreateForms(0);

    QString startedIn;
    AnswerFileDialog(Pick(picked, &startedIn));
    MainForm->FileOpenItem->trigger();
    EXPECT_EQ(startedIn.toStdString(), Clean(SourceWorlds).toStdString());
    EXPECT_TRUE(MainForm->WorldLoaded);
    EXPECT_EQ(MainForm->World.Width, 300);

    for (QAction* command : {MainForm->FileMergeItem, MainForm->FileOpenItem}) {
        startedIn.clear();
        AnswerFileDialog([&](QFileDialog& dialog) {
            startedIn = Clean(dialog.directory().absolutePath());
            dialog.reject();
        });
        command->trigger();
        EXPECT_EQ(startedIn.toStdString(), Clean(elsewhere.path()).toStdString());
    }
    DestroyForms();
    QDir::setCurrent(before);
}

}  // namespace
