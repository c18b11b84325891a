// The colour strings the colour bulletins carry: ANSI colour sequences of
// seven bytes each, set once by the run and placed by the bulletin layout.
#pragma once

#include <cstddef>

#include "base/fixed_text.h"

constexpr std::size_t COLOUR_TEXT_LENGTH = 7;

using ColourText = FixedText<COLOUR_TEXT_LENGTH>;

// In the order the run sets them.
struct ColourSet {
  ColourText frameColour;
  ColourText boardColour;
  ColourText headingColour;
  ColourText rankColour;
  ColourText nameColour;
  ColourText valueColour;
};
