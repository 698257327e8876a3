#pragma once
// A fresh set of the program's windows for each test, serving a free port, with
// helpers to carry out the queued repaints and to write small world files.

#include "app/ClientArea.h"
#include "app/Forms.h"
#include "app/MainForm.h"
#include "host/ErrorReport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TErrorReport::Instance().Reset();
        CreateForms(0);
        Form = MainForm;
        Form->ChooseWorldFile = [this](const QString& title) {
            Titles << title;
            return NextFile;
        };
        Settle();
    }

    void TearDown() override { DestroyForms(); }

    // Carries out what the handlers queued, the repaint above all.
    static void Settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // A file in the test's own folder; returns its full path.
    QString Write(const QString& name, const QByteArray& content)
    {
        const QString path = Dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // Chooses path in the open dialog and runs the command.
    void Open(const QString& path)
    {
        NextFile = path;
        Form->FileOpen();
    }
    void Merge(const QString& path)
    {
        NextFile = path;
        Form->FileMerge();
    }

    // The surface pixel under world point (x, y).
    TColor WorldPixel(int x, int y) const { return Form->Surface.Pixel(x, y + Form->SpeedBarHeight()); }

    TMainForm* Form = nullptr;
    QTemporaryDir Dir;
    QString NextFile;    // what the open dialog answers; empty = cancel
    QStringList Titles;  // the titles the dialog was shown with
};

// The same with the window shown and exposed, for tests that go through the
// window system's own input (menus, focus, scrolling). Menus left open are
// closed after each test.
class ShownMainWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form));
        Settle();
    }
    void TearDown() override
    {
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        MainWindowTest::TearDown();
    }
};
