// Numbers in JSON text, read the same way everywhere: in documents and in strings that
// hold a number.
//
// An integer that fits in 64 bits is held as an integer; every other number is a double,
// correctly rounded. An integer beyond the 64-bit range becomes the nearest double; a number
// beyond the double range the largest finite double of its sign, one below it zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qo_json {

struct Number {
    bool isInt = false;
    int64_t i = 0;
    double d = 0;
};

// Whether the text is exactly one number in JSON's grammar.
bool isNumberText(const char* s, size_t n);
// The value of a text for which isNumberText holds.
Number convertNumber(const char* s, size_t n);
// A text that holds one number, with JSON white space around it allowed; false otherwise.
bool readNumber(const char* s, size_t n, Number& out);
// A double converted to an integer: truncated toward zero, saturated, NaN as 0.
int64_t saturatedInt(double d);

}  // namespace qo_json
