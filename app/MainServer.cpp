// Placeholder until the remote-control server is built.
#include "MainForm.h"

void TMainForm::Accept(QTcpSocket*) {}
void TMainForm::ClientConnect(QTcpSocket*) {}
void TMainForm::ClientDisconnect(QTcpSocket*) {}
void TMainForm::ClientRead(QTcpSocket*) {}
