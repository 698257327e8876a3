#pragma once
// The file dialogs of the commands that keep a run: the run record to write
// (Trace > On file...), the run record to draw (Trace > Draw from file...) and
// the picture to save (World > Save picture...).

#include <QString>

class QWidget;

struct TFileChoice {
    enum class TMode { Open, Save };
    TMode Mode = TMode::Open;
    QString Title;   // the command's name: "On file", "Draw from file", "Save picture"
    QString Filter;  // the first preselected, ";;" between them: "Run records (*.csv);;All files (*)"
    QString Suffix;  // added to a name saved without one: "csv", "png"
};

// What each command asks for.
TFileChoice RecordToWrite();
TFileChoice RecordToDraw();
TFileChoice PictureToSave();

// Shows a modal file dialog: an existing file to open, or a name to save
// under (the dialog asks before replacing a file). Returns the full path, or
// an empty string when the user cancels. Starts in the folder of the last
// choice, the working folder at first.
QString ChooseFileDialog(QWidget* parent, const TFileChoice& choice);
