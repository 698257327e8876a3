// Placeholder until the world dialog is built.
#include "WorldForm.h"

TWorldForm::TWorldForm(QWidget* parent) : QDialog(parent) {}
