#pragma once
// Runs one handler so that nothing it throws reaches Qt: a failure is reported
// through the error report and the handler simply ends there.

#include "host/ErrorReport.h"

#include <exception>
#include <new>

template <class Handler>
void Guarded(Handler&& handler)
{
    try {
        handler();
    } catch (const std::bad_alloc&) {
        ReportError(QStringLiteral("Out of memory."));
    } catch (const std::exception& e) {
        ReportError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportError(QStringLiteral("Unexpected error."));
    }
}
