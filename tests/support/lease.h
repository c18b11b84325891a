// A kernel lease on a file, held by a process of its own (lease_holder),
// as Samba or the NFS server would hold one, for tests of a run that meets
// it. Failures of the test's own setup end the test process.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/process.h"

// lease_holder on one file: it takes the lease before the run starts, and
// says when the kernel asks it to give the lease up.
class LeaseHolder {
 public:
  LeaseHolder(const std::filesystem::path& file, const char* mode) {
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
      std::perror("pipe");
      std::abort();
    }
    StartOptions options;
    options.standardInput = input[0];
    child_ = startProcess({LEASE_HOLDER_PATH, file.string(), mode},
                          file.parent_path(), options);
    close(input[0]);
    release_ = input[1];
    std::string line = nextLine();
    available_ = line == "leased";
    if (!available_) reason_ = line;
  }
  ~LeaseHolder() {
    if (release_ >= 0) close(release_);
    close(child_.output);
    close(child_.error);
    if (!ended_) waitForProcess(child_.pid);
  }

  bool available() const { return available_; }
  const std::string& reason() const { return reason_; }

  // The holder's next line: "asked" once an open waits for the lease,
  // "released" once it has given it up.
  std::string nextLine() {
    std::string line;
    char c;
    while (read(child_.output, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // A held lease is given up now.
  void release() {
    close(release_);
    release_ = -1;
  }

  int exitStatus() {
    ended_ = true;
    return waitForProcess(child_.pid);
  }

 private:
  RunningProcess child_;
  int release_ = -1;
  bool available_ = false;
  bool ended_ = false;
  std::string reason_;
};
