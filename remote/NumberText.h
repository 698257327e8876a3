#pragma once
// Text-to-number conversions for the request fields. They read the same text
// the same way whatever the user's locale: '.' is the decimal separator and
// only a space counts as a blank.

#include <QByteArrayView>
#include <optional>

// An optionally signed whole number with leading blanks allowed and nothing
// else around it: " 9" and "-1" convert, "7 ", "7\n", "", "+" and "1.0" do not.
// A value outside the int range does not convert either.
std::optional<int> TextToInt(QByteArrayView text);

// An optionally signed decimal number with an optional exponent, blanks
// allowed before and after: "0100", " -50", "1.5", ".5", "5.", "1e2" convert;
// "", ".", "1,5", "inf", "nan", "0x10" and a value beyond the double range do
// not.
std::optional<double> TextToFloat(QByteArrayView text);

// Text that TextToFloat refuses for its value alone: a decimal number of the
// form it reads whose value lies beyond the double range ("1e999", "-9e999").
// False for text that converts and for text that is no number.
bool IsFloatBeyondRange(QByteArrayView text);
