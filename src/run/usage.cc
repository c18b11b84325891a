#include "run/usage.h"

bool answerInformationRequest(int, const char* const*) { return false; }
