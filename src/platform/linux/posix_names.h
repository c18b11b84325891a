// The POSIX platform's names without regard to letter case, and the board
// directory's own (posix_names.cc). Private to src/platform.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace posix {

constexpr std::size_t NAME_CAPACITY = 256;

enum class NameMatch { None, One, Several, Unsearchable, Failed };

// How a listing of the working directory ended; errno says why it failed.
enum class Listing { Complete, Unopened, Failed };

// The names in the working directory equal to `name` without regard to
// letter case, `name` itself included, in the directory's order. A listing
// that is interrupted is begun again; one that fails (a device error) is
// told apart from the end of the directory.
Listing namesIgnoringCase(const char* name, std::vector<std::string>& names);

// Looks for names equal to `name` without regard to letter case, other
// than `name` itself. With one match, `found` (NAME_CAPACITY bytes) holds
// it; the failure reason lists what was found either way. A failed listing
// sets `*error`.
NameMatch findNameIgnoringCase(const char* name, char* found, int* error);

// The board directory opened for reading (its listing, --check's look at
// its lock): for ranker --check without stamping its access time where
// the kernel allows. -1 with errno.
int openBoardToRead();

}  // namespace posix
