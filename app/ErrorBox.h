#pragma once
// The window's error box for the application-wide error report
// (host/ErrorReport.h). While the box is open, later reports update it
// (latest message and a count) instead of stacking new boxes. Not on the
// offscreen platform, where nobody could close a box: reports then stay on
// standard error.
void ShowErrorsInBox();
