#include "library/RequestValues.h"

#include "core/SimulationRun.h"
#include "core/Truncate.h"
#include "library/ShownNumber.h"
#include "pranvik/Simulation.h"

#include <QString>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// x % m as Python computes it for floats: the sign of m.
double PythonModulo(double x, double m)
{
    double r = std::fmod(x, m);
    if (r != 0) {
        if ((m < 0) != (r < 0)) r += m;
    } else {
        r = std::copysign(0.0, m);
    }
    return r;
}

}  // namespace

double pranvik::Simulation::tenths(double value)
{
    // + 0.0: a negative zero becomes the zero that the field "0000" reads as.
    return std::copysign(std::floor(std::fabs(value * 10) + 0.5), value) + 0.0;
}

bool pranvik::Simulation::fitsVelocityField(double value)
{
    // What the velocity requests take over the wire.
    return IsVelocityTenths(value * 10);
}

double VelocityValue(const char* name, double value)
{
    if (!pranvik::Simulation::fitsVelocityField(value))
        throw std::invalid_argument(std::string(name) + " " + ShownNumber(value)
                                    + " does not fit four characters in tenths (-99.9 to 999.9)");
    return pranvik::Simulation::tenths(value) * 0.1;  // as the program reads V's fields
}

void CheckPoseValue(double value)
{
    if (!IsPoseValue(value))
        throw std::invalid_argument(PoseValueOutOfRange(QString::fromStdString(ShownNumber(value))).toStdString());
}

double PlaceValue(double value)
{
    CheckPoseValue(value);
    // Divided, as the program reads L's fields; a value too large for tenths
    // is taken as the Position dialog takes it.
    const double t = pranvik::Simulation::tenths(value);
    return std::isfinite(t) ? t / 10 : value;
}

double PlaceHeading(double heading)
{
    CheckPoseValue(heading);
    return PlaceValue(PythonModulo(heading + 180.0, 360.0) - 180.0);
}

double ReplyValue(double value)
{
    return static_cast<double>(TruncToInt(value * 10)) / 10.0;
}
