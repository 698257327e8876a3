#pragma once
// All five windows, created as the program creates them, for one test each.
// The server listens on a free port.

#include "app/Forms.h"
#include "app/MainForm.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QGuiApplication>

class FormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateForms(0);
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
        DestroyForms();
    }
    TRobot& Robot() { return *MainForm->Robot; }
};
