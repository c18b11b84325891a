// The do-nothing platform of the micro-benchmarks (null_platform.cc).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// The size fileSize reports for every file from now on, and where reads
// end: a read brings what is asked for up to that size, counted from the
// last open. With `content` given, a read copies its bytes into the buffer,
// the content repeated as often as the size needs; without, it leaves the
// buffer alone. The content must outlive the reads.
void setNullFileSize(std::uint64_t size, const std::string* content = nullptr);
