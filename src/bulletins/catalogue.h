// The nine categories and every constant their bulletins differ in.
//
// To add a category: add its Category value, a row below in output order,
// and a measure for it. The static_asserts in catalogue.cc check each row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "users/user_stats.h"

enum class Category {
  TopTime,
  TopUploadCount,
  TopUploadK,
  TopDownloadCount,
  TopDownloadK,
  TopPosters,
  TopCredits,
  TopCallers,
  TopUsers,
};

constexpr int CATEGORY_COUNT = 9;
constexpr std::size_t PROGRESS_TEXT_LENGTH = 40;
constexpr int MAX_VALUE_GAP_STEPS = 5;

// Values below `bound` are followed by `blanks` blanks before them.
struct ValueGapStep {
  std::int32_t bound;
  int blanks;
};

struct CategoryLayout {
  Category category;
  std::string_view fileBaseName;  // + ".ANS" and + ".TXT"
  std::string_view progressText;  // 40 characters, dots at its end
  Measure measure;                // the top-ten table it prints
  int boxWidth;                   // inner width of the frame
  int heading1Indent;
  std::string_view heading1Text;
  int heading1Trail;
  int heading2Indent;
  std::string_view heading2Text;
  int heading2Trail;
  bool bottomFrameColoured;  // frameColour again before the bottom line
  int valueGapStepCount;
  ValueGapStep valueGapSteps[MAX_VALUE_GAP_STEPS];
  int valueGapFinal;  // blanks when the value is below no bound
};

extern const CategoryLayout CATEGORY_CATALOGUE[CATEGORY_COUNT];

const CategoryLayout& categoryLayout(Category category);

// Blanks between a name and its value: the first step whose bound is above
// the value, else the final count.
int valueGap(const CategoryLayout& layout, std::int32_t value);
