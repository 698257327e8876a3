#pragma once
// A number in a message as Python's repr() shows a float: the shortest text
// that reads back as the same double, "1000.0" rather than "1000", "inf", "nan".

#include <string>

std::string ShownNumber(double value);
