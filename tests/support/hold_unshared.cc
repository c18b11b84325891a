// hold_unshared FILE PROGRAM [ARGUMENT...]: holds FILE open with no sharing
// allowed, as a host holding a bulletin would, runs PROGRAM with the
// arguments in the current folder, and exits with PROGRAM's exit code.
// Windows only; a test helper.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hold_unshared FILE PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  HANDLE held = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_unshared: cannot open %s (%lu)\n", argv[1],
                 GetLastError());
    return 125;
  }
  // The tests' arguments hold no quotes: each is simply put in quotes.
  std::string commandLine = std::string("\"") + argv[2] + "\"";
  for (int i = 3; i < argc; ++i)
    commandLine += std::string(" \"") + argv[i] + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(argv[2], commandLine.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "hold_unshared: cannot start %s (%lu)\n", argv[2],
                 GetLastError());
    return 125;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(held);
  return static_cast<int>(status);
}
