// The one text form of a finite double: the shortest digits that read back as the same value.
#pragma once

#include <string>

namespace wrenlow::json {

enum class FloatLayout {
  // Plain digits for magnitudes from 1e-5 up to 1e16, else one digit, the fraction and an
  // exponent ("1e300", "1.5e-7"): how the writer puts a found floating value.
  Json,
  // Plain digits at every magnitude: how failure texts name a found floating value.
  Plain,
};

// Always with a fraction or an exponent ("1.0", not "1"), so that the text reads back as a
// floating number; -0 keeps its sign. `v` must be finite.
std::string float_text(double v, FloatLayout layout);

}  // namespace wrenlow::json
