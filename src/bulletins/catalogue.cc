#include "bulletins/catalogue.h"

namespace {

constexpr std::string_view TOP_TEN_HEADING = "T O P  T E N  U S E R S";

constexpr CategoryLayout CATALOGUE[CATEGORY_COUNT] = {
    {.category = Category::TopTime,
     .fileBaseName = "ZTIME",
     .progressText = "Writing Top Time Users Bulletins........",
     .measure = MEASURE_TOTAL_TIME,
     .boxWidth = 48,
     .heading1Indent = 13, .heading1Text = TOP_TEN_HEADING, .heading1Trail = 12,
     .heading2Indent = 19, .heading2Text = "TOTAL TIME", .heading2Trail = 19,
     .bottomFrameColoured = false,
     .valueGapStepCount = 3,
     .valueGapSteps = {{1000, 3}, {10000, 2}, {100000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopUploadCount,
     .fileBaseName = "ZUPF",
     .progressText = "Writing Top Uploaders(#) Bulletins......",
     .measure = MEASURE_UPLOAD_COUNT,
     .boxWidth = 48,
     .heading1Indent = 14, .heading1Text = TOP_TEN_HEADING, .heading1Trail = 11,
     .heading2Indent = 16, .heading2Text = "# OF FILES UPLOADED",
     .heading2Trail = 13,
     .bottomFrameColoured = true,
     .valueGapStepCount = 4,
     .valueGapSteps = {{10, 5}, {100, 4}, {1000, 3}, {10000, 2}},
     .valueGapFinal = 1},
    {.category = Category::TopUploadK,
     .fileBaseName = "ZUPK",
     .progressText = "Writing Top Uploaders(K) Bulletins......",
     .measure = MEASURE_UPLOAD_K,
     .boxWidth = 49,
     .heading1Indent = 13, .heading1Text = TOP_TEN_HEADING, .heading1Trail = 13,
     .heading2Indent = 11, .heading2Text = "AMOUNT(K) OF FILES UPLOADED",
     .heading2Trail = 11,
     .bottomFrameColoured = false,
     .valueGapStepCount = 5,
     .valueGapSteps = {{100, 5}, {1000, 4}, {10000, 3}, {100000, 2},
                       {1000000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopDownloadCount,
     .fileBaseName = "ZDNF",
     .progressText = "Writing Top Downloaders(#) Bulletins....",
     .measure = MEASURE_DOWNLOAD_COUNT,
     .boxWidth = 48,
     .heading1Indent = 13, .heading1Text = TOP_TEN_HEADING, .heading1Trail = 12,
     .heading2Indent = 14, .heading2Text = "# OF FILES DOWNLOADED",
     .heading2Trail = 13,
     .bottomFrameColoured = false,
     .valueGapStepCount = 4,
     .valueGapSteps = {{100, 4}, {1000, 3}, {10000, 2}, {100000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopDownloadK,
     .fileBaseName = "ZDNK",
     .progressText = "Writing Top Downloaders(K) Bulletins....",
     .measure = MEASURE_DOWNLOAD_K,
     .boxWidth = 49,
     .heading1Indent = 13, .heading1Text = TOP_TEN_HEADING, .heading1Trail = 13,
     .heading2Indent = 10, .heading2Text = "AMOUNT(K) OF FILES DOWNLOADED",
     .heading2Trail = 10,
     .bottomFrameColoured = false,
     .valueGapStepCount = 3,
     .valueGapSteps = {{10000, 3}, {100000, 2}, {1000000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopPosters,
     .fileBaseName = "ZPOSTS",
     .progressText = "Writing Top Posters Bulletins...........",
     .measure = MEASURE_POST_COUNT,
     .boxWidth = 48,
     .heading1Indent = 13, .heading1Text = TOP_TEN_HEADING, .heading1Trail = 12,
     .heading2Indent = 19, .heading2Text = "# OF POSTS", .heading2Trail = 19,
     .bottomFrameColoured = false,
     .valueGapStepCount = 5,
     .valueGapSteps = {{10, 5}, {100, 4}, {1000, 3}, {10000, 2}, {100000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopCredits,
     .fileBaseName = "ZCREDITS",
     .progressText = "Writing Top Credit Holders Bulletins....",
     .measure = MEASURE_CREDITS,
     .boxWidth = 48,
     .heading1Indent = 13, .heading1Text = TOP_TEN_HEADING, .heading1Trail = 12,
     .heading2Indent = 18, .heading2Text = "# OF Credits", .heading2Trail = 18,
     .bottomFrameColoured = false,
     .valueGapStepCount = 5,
     .valueGapSteps = {{10, 5}, {100, 4}, {1000, 3}, {10000, 2}, {100000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopCallers,
     .fileBaseName = "ZCAllS",  // "ll" in lower case, as the host knows it
     .progressText = "Writing Top Callers Bulletins...........",
     .measure = MEASURE_CALL_COUNT,
     .boxWidth = 48,
     .heading1Indent = 13, .heading1Text = TOP_TEN_HEADING, .heading1Trail = 12,
     .heading2Indent = 18, .heading2Text = "Top Callers!!", .heading2Trail = 17,
     .bottomFrameColoured = false,
     .valueGapStepCount = 5,
     .valueGapSteps = {{10, 5}, {100, 4}, {1000, 3}, {10000, 2}, {100000, 1}},
     .valueGapFinal = 0},
    {.category = Category::TopUsers,
     .fileBaseName = "ZTUSER",
     .progressText = "Writing Top Users Bulletins.............",
     .measure = MEASURE_TOP_USER_SCORE,
     .boxWidth = 48,
     .heading1Indent = 14, .heading1Text = TOP_TEN_HEADING, .heading1Trail = 11,
     .heading2Indent = 19, .heading2Text = "Top Users!!", .heading2Trail = 18,
     .bottomFrameColoured = false,
     .valueGapStepCount = 3,
     .valueGapSteps = {{10, 6}, {100, 4}, {1000, 3}},
     .valueGapFinal = 2},
};

constexpr bool headingsFillTheBox(const CategoryLayout& layout) {
  return layout.heading1Indent + static_cast<int>(layout.heading1Text.size()) +
                 layout.heading1Trail ==
             layout.boxWidth &&
         layout.heading2Indent + static_cast<int>(layout.heading2Text.size()) +
                 layout.heading2Trail ==
             layout.boxWidth;
}

constexpr bool boundsIncrease(const CategoryLayout& layout) {
  for (int i = 1; i < layout.valueGapStepCount; ++i) {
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
    if (!rowIsSound(CATALOGUE[i], i)) return false;
  }
  return true;
}

static_assert(catalogueIsSound(),
              "each row: its Category in order, a 40-character progress "
              "text, a 4-8 character base name, headings that fill the box, "
              "increasing gap bounds");

}  // namespace

const CategoryLayout CATEGORY_CATALOGUE[CATEGORY_COUNT] = {
    CATALOGUE[0], CATALOGUE[1], CATALOGUE[2], CATALOGUE[3], CATALOGUE[4],
    CATALOGUE[5], CATALOGUE[6], CATALOGUE[7], CATALOGUE[8],
};

const CategoryLayout& categoryLayout(Category category) {
  return CATEGORY_CATALOGUE[static_cast<int>(category)];
}

int valueGap(const CategoryLayout& layout, std::int32_t value) {
  for (int i = 0; i < layout.valueGapStepCount; ++i) {
    if (value < layout.valueGapSteps[i].bound) {
      return layout.valueGapSteps[i].blanks;
    }
  }
  return layout.valueGapFinal;
}
