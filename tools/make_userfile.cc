// make_userfile LISTING USERFILE: writes the user file a listing describes.
#include <fstream>
#include <iostream>

#include "user_listing.h"

// Reads the listing line by line and appends one encoded record per user, in listing order,
// stopping at the first line that does not parse.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_userfile LISTING USERFILE\n";
    return 2;
  }
  std::ifstream listing(argv[1]);
  if (!listing) {
    std::cerr << "make_userfile: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ofstream userFile(argv[2], std::ios::binary | std::ios::trunc);
  int lineNumber = 0;
  for (std::string line; std::getline(listing, line);) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // parseListingLine also returns nullopt for these, so they must be skipped before its result
    // is taken as an error.
    if (line.empty() || line[0] == '#') continue;
    auto user = parseListingLine(line);
    if (!user) {
      std::cerr << argv[1] << ":" << lineNumber << ": not a user line\n";
      return 1;
    }
    userFile << encodeUserRecord(*user);
  }
  // Closing flushes the buffer, so the one check below catches a failed open, write or flush.
  userFile.close();
  if (!userFile) {
    std::cerr << "make_userfile: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
