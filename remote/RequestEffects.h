#pragma once
// What each request does to the run, written once for every front end that
// carries requests out: the server on the wire (host/server), the library
// in-process (library/Simulation.cpp). The parsing is Protocol.h's and
// ExtendedProtocol.h's, the replies are the caller's to send, and the ticks of
// T and G the caller's to run: the server's clock runs them, the library steps
// them at once.

class TSimulation;
struct TExtendedRequest;
struct TRequest;

// A: speed and turn rate to zero; V: set to the request's. The others (B, M,
// P, R, S) change nothing of the run (M's text is the front end's to show).
// robot: the number of the robot that the request addresses (robot 1 when
// not given).
void ApplyRequest(TSimulation& run, const TRequest& request, int robot = 1);

// G: V's effect (the ticks follow); L: the robot put there and stopped, as the
// Position dialog's OK puts it, and sensed from the picture as drawn. T, Q,
// N, J and W change nothing here (N's fresh trial is the scripted run's, J's
// binding the server's).
void ApplyRequest(TSimulation& run, const TExtendedRequest& request, int robot = 1);
