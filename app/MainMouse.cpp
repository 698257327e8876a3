// Placeholder until mouse placement is built.
#include "MainForm.h"

void TMainForm::FormMouseDown(Qt::MouseButton, int, int) {}
void TMainForm::FormMouseMove(int, int) {}
void TMainForm::FormMouseUp(Qt::MouseButton, int, int) {}
