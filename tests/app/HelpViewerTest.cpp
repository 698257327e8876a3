// The help: finding its folder, the viewer's pages and keyword index, and the
// links between the pages.

#include "app/HelpViewer.h"
#include "app/HelpWindow.h"
#include "host/ErrorReport.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>

namespace {

// The tests compare folders as plain strings, so this path is normalised first: a "/.." or a
// doubled slash coming from the macro would otherwise make equal folders differ.
const QString SourceHelp = QDir::cleanPath(PRANVIK_SOURCE_DIR "/help");

// A file that cannot be opened reads as empty text, not as a failure; for the pages, the link
// count in the last test would then fall short.
QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Creates an empty file, or empties an existing one. QFile does not create folders, hence the
// mkpath. A failed ASSERT leaves this function only, and the calling test goes on.
void Touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// The file name alone, without folder or fragment: "robot.html#sonars" gives "robot.html", so the
// anchor needs its own check.
QString ShownPage(const THelpWindow& window)
{
    return window.Browser->source().fileName();
}

}  // namespace

TEST(HelpFolder, FoundInTheSourceTreeWhenNotInstalled)
{
    EXPECT_EQ(HelpFolderFrom("/nonexistent/bin"), SourceHelp);
    EXPECT_EQ(HelpFolder(), SourceHelp);  // the test program is not installed
}

TEST(HelpFolder, FoundBesideAnInstalledProgramFirst)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString bin = prefix.filePath("bin");
    QDir().mkpath(bin);
    // value(0) yields an empty string if there are no candidates, so the expectations below fail
    // instead of the index being out of range.
    const QString installed = HelpFolderCandidates(bin).value(0);
    EXPECT_TRUE(installed.startsWith(prefix.path() + "/")) << installed.toStdString();
    EXPECT_TRUE(installed.endsWith("/pranvik/help")) << installed.toStdString();

    // The same call before and after index.html appears shows that the bin folder alone does not
    // count as an installation, and that the first answer is not kept.
    EXPECT_EQ(HelpFolderFrom(bin), SourceHelp);  // nothing installed yet
    Touch(installed + "/index.html");
    EXPECT_EQ(HelpFolderFrom(bin), installed);
}

TEST(HelpFolder, MissingFolderIsReportedAndOpensNoViewer)
{
    QTemporaryDir empty;
    // Two different misses: a folder that does not exist, and one that exists but holds no
    // index.html.
    const QStringList folders = {"/nonexistent/help", empty.path()};
    EXPECT_EQ(FindHelpFolder(folders), QString());

    // The report is shared by the whole test program, so it is cleared before counting and again
    // at the end.
    TErrorReport::Instance().Reset();
    EXPECT_EQ(HelpWindowFor(folders), nullptr);
    EXPECT_EQ(TErrorReport::Instance().Count(), 1);
    const QString message = TErrorReport::Instance().Last();
    EXPECT_TRUE(message.startsWith("The help pages were not found")) << message.toStdString();
    EXPECT_TRUE(message.contains("/nonexistent/help")) << message.toStdString();
    TErrorReport::Instance().Reset();
}

TEST(HelpViewer, OpensAtContentsAndKeepsOneWindow)
{
    ShowHelpContents();
    THelpWindow* window = ExistingHelpWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->Folder(), SourceHelp);
    EXPECT_EQ(ShownPage(*window), "index.html");

    ShowHelpOnHelp();
    // The same pointer means the second help command reused the open window, which also keeps the
    // history walked below.
    EXPECT_EQ(ExistingHelpWindow(), window);
    EXPECT_EQ(ShownPage(*window), "howto.html");

    // Back and forward walk the pages seen.
    ASSERT_TRUE(window->BackAction->isEnabled());
    window->BackAction->trigger();
    EXPECT_EQ(ShownPage(*window), "index.html");
    window->ForwardAction->trigger();
    EXPECT_EQ(ShownPage(*window), "howto.html");
    window->ContentsAction->trigger();
    EXPECT_EQ(ShownPage(*window), "index.html");
}

TEST(HelpViewer, IndexSearchStartsEmptyAndNarrowsByPrefix)
{
    ShowHelpSearch();
    THelpWindow* window = ExistingHelpWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->SearchField->text().isEmpty());
    // The window's own focusWidget is asked because it names the field even when the window is not
    // the active one.
    EXPECT_EQ(window->focusWidget(), window->SearchField);

    const QStringList all = window->VisibleKeywords();
    ASSERT_GT(all.size(), 20);

    window->SearchField->setText("SON");  // case is ignored
    const QStringList sonar = window->VisibleKeywords();
    EXPECT_LT(sonar.size(), all.size());
    ASSERT_FALSE(sonar.isEmpty());
    for (const QString& keyword : sonar)
        EXPECT_TRUE(keyword.startsWith("son", Qt::CaseInsensitive)) << keyword.toStdString();

    window->SearchField->setText("sonars");
    EXPECT_EQ(window->VisibleKeywords(), QStringList{"Sonars"});
    // No entry was clicked, so this works only if narrowing the list also leaves a match selected.
    window->OpenSelectedKeyword();  // what Enter does
    EXPECT_EQ(ShownPage(*window), "robot.html");
    EXPECT_EQ(window->Browser->source().fragment(), "sonars");

    window->SearchField->setText("zzz");
    EXPECT_TRUE(window->VisibleKeywords().isEmpty());
    window->OpenSelectedKeyword();  // nothing to open: the page stays
    EXPECT_EQ(ShownPage(*window), "robot.html");

    ShowHelpSearch();  // a new search starts empty again
    EXPECT_TRUE(window->SearchField->text().isEmpty());
    // The full list must return too, not just the empty field: "zzz" had hidden every keyword.
    EXPECT_EQ(window->VisibleKeywords(), all);
}

TEST(HelpPages, EveryLinkAndKeywordReachesAPageAndAnchor)
{
    const QDir help(SourceHelp);
    const QStringList pages = help.entryList({"*.html"}, QDir::Files);
    ASSERT_TRUE(pages.contains("index.html"));
    ASSERT_TRUE(pages.contains("howto.html"));

    // Every page's anchors, by file name.
    QHash<QString, QSet<QString>> anchors;
    // The raw string needs its "re" delimiter because the pattern itself contains )" and would end
    // early. Anchors of all pages are gathered before any link is checked, since a link may point
    // to a later page.
    static const QRegularExpression anchorPattern(R"re(\b(?:id|name)="([^"]+)")re");
    for (const QString& page : pages) {
        auto matches = anchorPattern.globalMatch(ReadText(help.filePath(page)));
        while (matches.hasNext()) anchors[page].insert(matches.next().captured(1));
    }

    // "robot.html#sonars" splits into a file and an anchor; "#sonars" has no file and is looked up
    // in the page it stands on; "robot.html" has no anchor, so only the file is checked.
    auto check = [&](const QString& from, const QString& target) {
        const QString file = target.section('#', 0, 0);
        const QString anchor = target.section('#', 1);
        const QString page = file.isEmpty() ? from : file;
        EXPECT_TRUE(help.exists(page)) << from.toStdString() << " -> " << target.toStdString();
        if (!anchor.isEmpty()) {
            EXPECT_TRUE(anchors.value(page).contains(anchor)) << from.toStdString() << " -> " << target.toStdString();
        }
    };

    static const QRegularExpression linkPattern(R"re(\bhref="([^"]+)")re");
    int links = 0;
    for (const QString& page : pages) {
        auto matches = linkPattern.globalMatch(ReadText(help.filePath(page)));
        while (matches.hasNext()) {
            const QString target = matches.next().captured(1);
            // Targets with a scheme, such as web addresses, lead out of the help and are neither
            // followed nor counted.
            if (QUrl(target).scheme().isEmpty()) {
                check(page, target);
                ++links;
            }
        }
    }
    // Guards against a pattern or folder that matches nothing, which would let the loop pass
    // without checking anything.
    EXPECT_GT(links, 50);

    // Each page but the contents is reachable from the contents.
    const QString contents = ReadText(help.filePath("index.html"));
    for (const QString& page : pages) {
        if (page != "index.html") {
            // The closing quote is left out so that a link to an anchor within the page counts as
            // well.
            EXPECT_TRUE(contents.contains("href=\"" + page)) << page.toStdString();
        }
    }

    for (const QString& line : ReadText(help.filePath("keywords.txt")).split('\n')) {
        if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
        ASSERT_TRUE(line.contains('\t')) << line.toStdString();
        // The target follows the first tab. It must name its page: a bare "#anchor" would be
        // sought in keywords.txt, which has no anchors, and fail.
        check("keywords.txt", line.section('\t', 1).trimmed());
    }
}
