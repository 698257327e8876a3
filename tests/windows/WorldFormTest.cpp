// The world information dialog: the name, size and obstacle count of the
// world it is handed, filled anew at every showing.

#include "app/windows/WorldForm.h"
#include "tests/windows/FormsFixture.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Writes small world files into a temporary folder, loads them into the fixture's own world, shows
// the dialog for it and compares the text left in its labels. A load has to come before the
// showing, because the labels are filled at that moment; they can still be read once the dialog is
// closed. The first test checks only layout, and the last goes through the main window's command
// and that window's world instead.
class WorldFormTest : public FormsTest {
protected:
    void SetUp() override
    {
        FormsTest::SetUp();
        // A fatal failure here keeps the test body from running, so no test writes into a folder
        // that does not exist.
        ASSERT_TRUE(Dir.isValid());
    }
    // The file is closed when it goes out of scope, so the bytes are on disk before the caller
    // loads the returned path.
    QString WriteText(const QString& name, const QByteArray& contents)
    {
        const QString path = Dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }
    // All white, so the picture has no black that could stand for an obstacle.
    QString WriteBitmap(const QString& name, int width, int height)
    {
        const QString path = Dir.filePath(name);
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(Qt::white);
        EXPECT_TRUE(picture.save(path, "BMP"));
        return path;
    }
    // Loads add up in World: a second file's obstacles join those already there, while name and
    // size are replaced.
    void Load(const QString& path) { ASSERT_TRUE(World.LoadFromFile(path).Ok) << path.toStdString(); }
    // Shows the dialog for World, as the Information command does, and closes it.
    void ShowAndClose()
    {
        // Set before show(), which fills the labels. As show() does not wait for the dialog,
        // close() can follow at once.
        Dialog().World = &World;
        Dialog().show();
        Dialog().close();
    }
    TWorldForm& Dialog() { return *WorldForm; }
    QString Name() const { return WorldForm->EdtName->text(); }
    QString Dim() const { return WorldForm->EdtDim->text(); }
    QString Obst() const { return WorldForm->EdtObst->text(); }

    QTemporaryDir Dir;
    TWorld World{100};
};

const QString Times = QStringLiteral(" \u00D7 ");

TEST_F(WorldFormTest, IsAFixedDialogWithItsLabelsInPlace)
{
    EXPECT_EQ(Dialog().windowTitle(), "World Info");
    EXPECT_EQ(Dialog().size(), QSize(369, 81));
    // Equal limits leave the user no size to drag to.
    EXPECT_EQ(Dialog().minimumSize(), Dialog().maximumSize());
    EXPECT_EQ(Dialog().Panel->geometry(), QRect(8, 8, 353, 65));
    for (QLabel* value : {Dialog().EdtName, Dialog().EdtDim, Dialog().EdtObst}) {
        EXPECT_EQ(value->parentWidget(), Dialog().Panel);
        EXPECT_EQ(value->size(), QSize(273, 13));
        EXPECT_EQ(value->x(), 72);
        EXPECT_FALSE(value->wordWrap());
        // Plain text shows a file name holding markup characters as it is.
        EXPECT_EQ(value->textFormat(), Qt::PlainText);
    }
    for (QLabel* caption : {Dialog().LblName, Dialog().LblDim, Dialog().LblObst}) {
        EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->text()), caption->width());
        // The values start at x = 72, so a caption may reach pixel 71 at most.
        EXPECT_LT(caption->geometry().right(), 72);
    }
    EXPECT_EQ(Dialog().LblDim->text(), "Dimensions:");
}

TEST_F(WorldFormTest, ShowsATextWorld)
{
    const QString path = WriteText("room.wld", "200 100\n10 10 20 20\n");
    Load(path);
    ShowAndClose();
    EXPECT_EQ(Name(), path);
    EXPECT_EQ(Dim(), "200" + Times + "100");
    EXPECT_EQ(Obst(), "1");
}

TEST_F(WorldFormTest, ShowsABitmapWorldWithNoObstacles)
{
    const QString path = WriteBitmap("maze.bmp", 640, 480);
    Load(path);
    ShowAndClose();
    EXPECT_EQ(Name(), path);
    EXPECT_EQ(Dim(), "640" + Times + "480");
    EXPECT_EQ(Obst(), "0");
}

// Each showing reads the world again: after merges, the name and size of the
// file merged last and the obstacles of all of them.
TEST_F(WorldFormTest, ShowsTheLastMergedFileAndEveryObstacle)
{
    // Two numbers for the size, then four for each obstacle: the eight left make 2, with no line
    // breaks needed between them.
    Load(WriteText("a.wld", "400 300 0 0 5 5 10 10 15 15\n"));
    ShowAndClose();
    EXPECT_EQ(Obst(), "2");
    const QString picture = WriteBitmap("b.bmp", 320, 200);
    Load(picture);
    ShowAndClose();
    EXPECT_EQ(Name(), picture);
    EXPECT_EQ(Dim(), "320" + Times + "200");
    EXPECT_EQ(Obst(), "2");
    const QString last = WriteText("c.wld", "150 90 1 1 2 2\n");
    Load(last);
    ShowAndClose();
    EXPECT_EQ(Name(), last);
    EXPECT_EQ(Dim(), "150" + Times + "90");
    // 2 from the first file, 0 from the bitmap and 1 from this one.
    EXPECT_EQ(Obst(), "3");
}

TEST_F(WorldFormTest, ShowsNegativeSizesWithTheirSign)
{
    Load(WriteText("odd.wld", "-5 -70\n"));
    ShowAndClose();
    EXPECT_EQ(Dim(), "-5" + Times + "-70");
    EXPECT_EQ(Obst(), "0");
}

// A long name is cut at the label's right edge: one line, the label keeps
// its size.
TEST_F(WorldFormTest, ALongNameStaysOnOneLine)
{
    const QString path = WriteText(QString(60, 'w') + ".wld", "10 10\n");
    Load(path);
    ShowAndClose();
    EXPECT_EQ(Name(), World.Name);
    // Proves that the name really is too wide for the label; otherwise the size checks below would
    // show nothing.
    EXPECT_GT(Dialog().EdtName->fontMetrics().horizontalAdvance(Name()), 273);
    EXPECT_EQ(Dialog().EdtName->size(), QSize(273, 13));
    EXPECT_FALSE(Dialog().EdtName->wordWrap());
}

// Through the Information command: modal, at the main window's top left +
// (50, 100), showing the main window's world.
TEST_F(WorldFormTest, TheInformationCommandShowsTheMainWindowsWorldModally)
{
    ASSERT_TRUE(MainForm->World.LoadFromFile(WriteText("main.wld", "300 200 1 2 3 4\n")).Ok);
    MainForm->move(70, 20);
    const QRect main = MainForm->frameGeometry();
    QPoint placed;
    bool wasModal = false;
    QString dim;
    // FileInfo() does not return while the modal dialog is open, so this is queued first and runs
    // inside its event loop. It must close the dialog, or the test would hang.
    QTimer::singleShot(0, &Dialog(), [&] {
        placed = Dialog().frameGeometry().topLeft();
        wasModal = Dialog().isVisible() && Dialog().isModal();
        dim = Dim();
        Dialog().close();
    });
    MainForm->FileInfo();
    // Measured from the main window's actual frame, in case it did not land exactly at (70, 20).
    EXPECT_EQ(placed, QPoint(main.left() + 50, main.top() + 100));
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(dim, "300" + Times + "200");
    EXPECT_FALSE(Dialog().isVisible());
}

}  // namespace
