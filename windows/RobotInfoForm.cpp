// Placeholder until the information window is built.
#include "RobotInfoForm.h"

TRobotInfoForm::TRobotInfoForm(QWidget* parent) : QWidget(parent, Qt::Tool) {}
TRobotInfoForm::~TRobotInfoForm() = default;
void TRobotInfoForm::ShowRobot(const TRobot&) {}
void TRobotInfoForm::FormShow() {}
void TRobotInfoForm::FormHide() {}
// The base class handles the event before FormShow runs, so FormShow finds the standard handling
// already done; hideEvent keeps the same order.
void TRobotInfoForm::showEvent(QShowEvent* event) { QWidget::showEvent(event); FormShow(); }
void TRobotInfoForm::hideEvent(QHideEvent* event) { QWidget::hideEvent(event); FormHide(); }
