/*
 * Creates and destroys the windows held in the global pointers. The main window comes first, as
 * the parent of the others and the owner of the simulation that the robot info window points to.
 */
#include "app/Forms.h"

#include "app/AboutBox.h"
#include "app/MainForm.h"
#include "app/windows/RobotInfoForm.h"
#include "app/windows/RobotPosForm.h"
#include "app/windows/WorldForm.h"

TMainForm* MainForm = nullptr;
TAcercaDe* AcercaDe = nullptr;
TWorldForm* WorldForm = nullptr;
TRobotPosForm* RobotPosForm = nullptr;
TRobotInfoForm* RobotInfoForm = nullptr;

void CreateForms(quint16 port)
{
    TSettings settings;
    settings.Port = port;
    CreateForms(settings);
}

void CreateForms(const TSettings& settings)
{
    MainForm = new TMainForm(settings);
    // The others are windows of their own that belong to the main window.
    AcercaDe = new TAcercaDe(MainForm);
    WorldForm = new TWorldForm(MainForm);
    RobotPosForm = new TRobotPosForm(MainForm);
    RobotInfoForm = new TRobotInfoForm(MainForm);
    RobotInfoForm->Simulation = &MainForm->Simulation;
    RobotInfoForm->MainWindow = MainForm;
    RobotInfoForm->Checks = {MainForm->RobotInfoItem, MainForm->PopInfo};
}

void DestroyForms()
{
    // The children go before their parent: deleting MainForm first would delete them too, and
    // their own deletes would then reach freed objects. Nulling each pointer makes a second call
    // harmless.
    delete RobotInfoForm;
    RobotInfoForm = nullptr;
    delete RobotPosForm;
    RobotPosForm = nullptr;
    delete WorldForm;
    WorldForm = nullptr;
    delete AcercaDe;
    AcercaDe = nullptr;
    delete MainForm;
    MainForm = nullptr;
}
