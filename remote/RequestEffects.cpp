#include "remote/RequestEffects.h"

#include "core/SimulationRun.h"
#include "remote/ExtendedProtocol.h"
#include "remote/Protocol.h"

void ApplyRequest(TSimulation& run, const TRequest& request)
{
    switch (request.Kind) {
        case TRequestKind::Stop:
            run.Robot->SetVelocity(0, 0);
            break;
        case TRequestKind::Velocity:
            run.Robot->SetVelocity(request.Speed, request.TurnRate);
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

void ApplyRequest(TSimulation& run, const TExtendedRequest& request)
{
    switch (request.Kind) {
        case TExtendedKind::Combined:
            run.Robot->SetVelocity(request.Speed, request.TurnRate);
            break;
        case TExtendedKind::Place:
            run.Place(request.X, request.Y, request.Heading);
            run.Sense();
            break;
        case TExtendedKind::None:
        case TExtendedKind::Advance:
        case TExtendedKind::State:
        case TExtendedKind::NewTrial:
            break;
    }
}
