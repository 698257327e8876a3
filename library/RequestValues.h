#pragma once
// The values of the extended requests as the clients send them and the
// program reads them back, so that a simulation driven in-process gets the
// very doubles that one driven over the wire gets. Each throws
// std::invalid_argument, with the clients' or the Position dialog's text, for
// a value that no request can carry.

// A speed or turn rate of V (and of the clients' advance()): to a tenth,
// halves away from zero, in the field's four characters, read as V reads it.
// name: "speed" or "turn rate", for the message.
double VelocityValue(const char* name, double value);

// A place value of L (x, y, or the heading brought into -180 to 180 first),
// to a tenth as L carries it. Non-finite values throw.
double PlaceValue(double value);
double PlaceHeading(double heading);

// Throws unless value is a pose value (finite).
void CheckPoseValue(double value);

// A pose value of the state reply: truncated to a tenth as the reply prints
// it, read back as the clients read it.
double ReplyValue(double value);
