// Placeholder until the position dialog is built.
#include "RobotPosForm.h"

TRobotPosForm::TRobotPosForm(QWidget* parent) : QDialog(parent) {}
