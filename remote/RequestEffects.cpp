/*
 * Carries out the part of a parsed request that changes a robot's velocity or pose, with one
 * overload for each protocol. Requests that only read, and those needing more than this, pass
 * through unchanged, and replies are formatted elsewhere.
 */
#include "remote/RequestEffects.h"

#include "core/SimulationRun.h"
#include "remote/ExtendedProtocol.h"
#include "remote/Protocol.h"

void ApplyRequest(TSimulation& run, const TRequest& request, int robot)
{
    switch (request.Kind) {
        case TRequestKind::Stop:
            run.RobotAt(robot).SetVelocity(0, 0);
            break;
        case TRequestKind::Velocity:
            run.RobotAt(robot).SetVelocity(request.Speed, request.TurnRate);
            break;
        case TRequestKind::None:
        case TRequestKind::Bumper:
        case TRequestKind::Message:
        case TRequestKind::Pose:
        case TRequestKind::FirstBumper:
        case TRequestKind::Sonar:
            break;
    }
}

void ApplyRequest(TSimulation& run, const TExtendedRequest& request, int robot)
{
    switch (request.Kind) {
        case TExtendedKind::Combined:
            // Only the velocity is set; running the request's Ticks is left to the caller.
            run.RobotAt(robot).SetVelocity(request.Speed, request.TurnRate);
            break;
        case TExtendedKind::Place:
            run.Place(robot, request.X, request.Y, request.Heading);
            // Sensing comes after placing, so that it works from the new pose.
            run.Sense();
            break;
        case TExtendedKind::None:
        case TExtendedKind::Advance:
        case TExtendedKind::State:
        case TExtendedKind::NewTrial:
        case TExtendedKind::Bind:
        case TExtendedKind::Poses:
            break;
    }
}
