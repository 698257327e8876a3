#pragma once
// The help: HTML pages in a folder found beside the installed program or in the
// source tree, shown in a viewer with a contents page and a keyword index.

#include <QString>

// The folder of the help pages, or an empty string when none is found.
QString HelpFolder();

// Each opens (or raises) the one help viewer. A missing help folder is
// reported through the error report.
void ShowHelpContents();
void ShowHelpSearch();    // the keyword index with an empty search field
void ShowHelpOnHelp();    // the viewer's own page
