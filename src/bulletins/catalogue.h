// The nine categories and every constant their bulletins differ in: one
// constant table, in output order, proven sound at compile time.
//
// To add a category: add its Category value, raise CATEGORY_COUNT, and add
// its row to CATEGORY_CATALOGUE in output order, naming the measure whose
// top-ten table it prints (a new measure also needs its table). The table's
// size is checked against CATEGORY_COUNT below, and each row in
// catalogue.cc: its Category in order, a 40-character progress text,
// headings that fill the box, increasing gap bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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

inline constexpr std::string_view TOP_TEN_HEADING = "T O P  T E N  U S E R S";

inline constexpr CategoryLayout CATEGORY_CATALOGUE[] = {
    {.category = Category::TopTime,
     .fileBaseName = "ZTIME",
     .progressText = "Writing Top Time Users Bulletins........",
     .measure = Measure::TotalTime,
     .boxWidth = 48,
     .heading1Indent = 13,
     .heading1Text = TOP_TEN_HEADING,
     .heading1Trail = 12,
     .heading2Indent = 19,
     .heading2Text = "TOTAL TIME",
     .heading2Trail = 19,
     .bottomFrameColoured = false,
     .valueGapStepCount = 3,
     .valueGapSteps = {{1000, 3}, {10000, 2}, {100000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopUploadCount,
     .fileBaseName = "ZUPF",
     .progressText = "Writing Top Uploaders(#) Bulletins......",
     .measure = Measure::UploadCount,
     .boxWidth = 48,
     .heading1Indent = 14,
     .heading1Text = TOP_TEN_HEADING,
     .heading1Trail = 11,
     .heading2Indent = 16,
     .heading2Text = "# OF FILES UPLOADED",
     .heading2Trail = 13,
     .bottomFrameColoured = true,
     .valueGapStepCount = 4,
     .valueGapSteps = {{10, 5}, {100, 4}, {1000, 3}, {10000, 2}},
     .valueGapFinal = 1},
    {.category = Category::TopUploadK,
     .fileBaseName = "ZUPK",
     .progressText = "Writing Top Uploaders(K) Bulletins......",
     .measure = Measure::UploadK,
     .boxWidth = 49,
     .heading1Indent = 13,
     .heading1Text = TOP_TEN_HEADING,
     .heading1Trail = 13,
     .heading2Indent = 11,
     .heading2Text = "AMOUNT(K) OF FILES UPLOADED",
     .heading2Trail = 11,
     .bottomFrameColoured = false,
     .valueGapStepCount = 5,
     .valueGapSteps =
         {{100, 5}, {1000, 4}, {10000, 3}, {100000, 2}, {1000000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopDownloadCount,
     .fileBaseName = "ZDNF",
     .progressText = "Writing Top Downloaders(#) Bulletins....",
     .measure = Measure::DownloadCount,
     .boxWidth = 48,
     .heading1Indent = 13,
     .heading1Text = TOP_TEN_HEADING,
     .heading1Trail = 12,
     .heading2Indent = 14,
     .heading2Text = "# OF FILES DOWNLOADED",
     .heading2Trail = 13,
     .bottomFrameColoured = false,
     .valueGapStepCount = 4,
     .valueGapSteps = {{100, 4}, {1000, 3}, {10000, 2}, {100000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopDownloadK,
     .fileBaseName = "ZDNK",
     .progressText = "Writing Top Downloaders(K) Bulletins....",
     .measure = Measure::DownloadK,
     .boxWidth = 49,
     .heading1Indent = 13,
     .heading1Text = TOP_TEN_HEADING,
     .heading1Trail = 13,
     .heading2Indent = 10,
     .heading2Text = "AMOUNT(K) OF FILES DOWNLOADED",
     .heading2Trail = 10,
     .bottomFrameColoured = false,
     .valueGapStepCount = 3,
     .valueGapSteps = {{10000, 3}, {100000, 2}, {1000000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopPosters,
     .fileBaseName = "ZPOSTS",
     .progressText = "Writing Top Posters Bulletins...........",
     .measure = Measure::PostCount,
     .boxWidth = 48,
     .heading1Indent = 13,
     .heading1Text = TOP_TEN_HEADING,
     .heading1Trail = 12,
     .heading2Indent = 19,
     .heading2Text = "# OF POSTS",
     .heading2Trail = 19,
     .bottomFrameColoured = false,
     .valueGapStepCount = 5,
     .valueGapSteps = {{10, 5}, {100, 4}, {1000, 3}, {10000, 2}, {100000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopCredits,
     .fileBaseName = "ZCREDITS",
     .progressText = "Writing Top Credit Holders Bulletins....",
     .measure = Measure::Credits,
     .boxWidth = 48,
     .heading1Indent = 13,
     .heading1Text = TOP_TEN_HEADING,
     .heading1Trail = 12,
     .heading2Indent = 18,
     .heading2Text = "# OF Credits",
     .heading2Trail = 18,
     .bottomFrameColoured = false,
     .valueGapStepCount = 5,
     .valueGapSteps = {{10, 5}, {100, 4}, {1000, 3}, {10000, 2}, {100000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopCallers,
     .fileBaseName = "ZCAllS",  // "ll" in lower case, as the host knows it
     .progressText = "Writing Top Callers Bulletins...........",
     .measure = Measure::CallCount,
     .boxWidth = 48,
     .heading1Indent = 13,
     .heading1Text = TOP_TEN_HEADING,
     .heading1Trail = 12,
     .heading2Indent = 18,
     .heading2Text = "Top Callers!!",
     .heading2Trail = 17,
     .bottomFrameColoured = false,
     .valueGapStepCount = 5,
     .valueGapSteps = {{10, 5}, {100, 4}, {1000, 3}, {10000, 2}, {100000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopUsers,
     .fileBaseName = "ZTUSER",
     .progressText = "Writing Top Users Bulletins.............",
     .measure = Measure::TopUserScore,
     .boxWidth = 48,
     .heading1Indent = 14,
     .heading1Text = TOP_TEN_HEADING,
     .heading1Trail = 11,
     .heading2Indent = 19,
     .heading2Text = "Top Users!!",
     .heading2Trail = 18,
     .bottomFrameColoured = false,
     .valueGapStepCount = 3,
     .valueGapSteps = {{10, 6}, {100, 4}, {1000, 3}},
     .valueGapFinal = 2},
};

static_assert(std::size(CATEGORY_CATALOGUE) == CATEGORY_COUNT,
              "one row for each category");
static_assert(static_cast<int>(Category::TopUsers) + 1 == CATEGORY_COUNT,
              "one Category value for each row");

// Blanks between a name and its value: the first step whose bound is above
// the value, else the final count.
int valueGap(const CategoryLayout& layout, std::int32_t value);
