// The do-nothing platform of the micro-benchmarks (null_platform.cc).
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The size fileSize reports for every file from now on.
void setNullFileSize(std::uint64_t size);
