#pragma once
// The dialog in which the user chooses a world file for Open and Merge.

#include <QString>
#include <QStringList>

class QWidget;

// The five filters, the first preselected.
QStringList WorldFileFilters();

// Shows the dialog with this title ("Open" or "Merge") and returns the full
// path of the chosen existing file, or an empty string when the user cancels.
QString ChooseWorldFileDialog(QWidget* parent, const QString& title);
