// The confinement's system-call filter (syscall_filter_linux.cc): what it
// refuses is in syscall_filter_calls_linux.h. Private to src/platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/posix_ownership.h"

struct sock_filter;  // <linux/filter.h>

namespace posix {

// Installs the confinement's seccomp filter. False, with what the kernel
// or the build refused in `refusal`, when it is not in force.
bool installSystemCallFilter(std::string* refusal);

// The filter installSystemCallFilter installs in process `ownPid` whose
// console is descriptor `console`, and which may give a bulletin it makes
// to `owner` (ownerOfNewBulletins), written to `program` (room for
// SYSTEM_CALL_FILTER_CAPACITY instructions): its length, or 0 where the build
// has none. The filter's test runs it as the kernel would, without installing
// it.
inline constexpr std::size_t SYSTEM_CALL_FILTER_CAPACITY = 200;
std::size_t systemCallFilter(sock_filter* program, std::uint32_t ownPid,
                             std::uint32_t console, NewFileOwner owner);

}  // namespace posix
