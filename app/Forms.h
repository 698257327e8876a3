#pragma once
// The program's five windows, one object each for the whole run, created in
// this order: MainForm, AcercaDe, WorldForm, RobotPosForm, RobotInfoForm.

#include <QtGlobal>

struct TSettings;

class TMainForm;
class TAcercaDe;
class TWorldForm;
class TRobotPosForm;
class TRobotInfoForm;

extern TMainForm* MainForm;
extern TAcercaDe* AcercaDe;
extern TWorldForm* WorldForm;
extern TRobotPosForm* RobotPosForm;
extern TRobotInfoForm* RobotInfoForm;

// port: 1040 for the program; tests pass 0 for a free one.
void CreateForms(quint16 port);
// The main window takes what it needs of the settings (TMainForm).
void CreateForms(const TSettings& settings);
// Deletes them in reverse order and clears the references.
void DestroyForms();
