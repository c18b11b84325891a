/*
 * Checks at compile time that the rows of CATEGORY_CATALOGUE can be laid out, and picks the blanks
 * before a value. The bulletin writer relies on these checks and does not repeat them: a row that
 * fails one breaks the build, not a bulletin.
 */
#include "bulletins/catalogue.h"

namespace {

constexpr bool headingsFillTheBox(const CategoryLayout& layout) {
  // For TopTime: 13 + 23 + 12 = 48 and 19 + 10 + 19 = 48.
  return layout.heading1Indent + static_cast<int>(layout.heading1Text.size()) +
                 layout.heading1Trail ==
             layout.boxWidth &&
         layout.heading2Indent + static_cast<int>(layout.heading2Text.size()) +
                 layout.heading2Trail ==
             layout.boxWidth;
}

constexpr bool boundsIncrease(const CategoryLayout& layout) {
  for (int i = 1; i < layout.valueGapStepCount; ++i) {
    // valueGap takes the first bound above the value, so a step with an equal or smaller bound
    // would never be reached.
    if (layout.valueGapSteps[i].bound <= layout.valueGapSteps[i - 1].bound) {
      return false;
    }
  }
  return layout.valueGapStepCount >= 1 &&
         layout.valueGapStepCount <= MAX_VALUE_GAP_STEPS;
}

constexpr bool rowIsSound(const CategoryLayout& layout, int order) {
  return static_cast<int>(layout.category) == order &&
         layout.progressText.size() == PROGRESS_TEXT_LENGTH &&
         layout.fileBaseName.size() >= 4 && layout.fileBaseName.size() <= 8 &&
         (layout.boxWidth == 48 || layout.boxWidth == 49) &&
         headingsFillTheBox(layout) && boundsIncrease(layout);
}

constexpr bool catalogueIsSound() {
  for (int i = 0; i < CATEGORY_COUNT; ++i) {
    if (!rowIsSound(CATEGORY_CATALOGUE[i], i)) return false;
  }
  return true;
}

static_assert(catalogueIsSound(),
              "each row: its Category in order, a 40-character progress "
              "text, a 4-8 character base name, headings that fill the box, "
              "increasing gap bounds");

}  // namespace

int valueGap(const CategoryLayout& layout, std::int32_t value) {
  // Bounds are exclusive: for TopTime 999 gets 3 blanks and 1000 gets 2, so behind names of equal
  // length both end in the same column. Negative values take the first step.
  for (int i = 0; i < layout.valueGapStepCount; ++i) {
    if (value < layout.valueGapSteps[i].bound) {
      return layout.valueGapSteps[i].blanks;
    }
  }
  return layout.valueGapFinal;
}
