// Confinement on Windows: a job object that allows no child process, and
// the process mitigation policies that fit a program loading no code once
// it runs. Each is asked for where the system offers it; one that is
// refused (an older Windows, wine) is left out and the run goes on.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

char summary[256] = "none (the run was not confined)";

// Looked up at run time: Windows before 8 has neither.
using SetPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
using GetPolicy = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID,
                                SIZE_T);

struct PolicyCalls {
  SetPolicy set = nullptr;
  GetPolicy get = nullptr;
};

PolicyCalls policyCalls() {
  PolicyCalls calls;
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return calls;
  calls.set = reinterpret_cast<SetPolicy>(reinterpret_cast<void*>(
      GetProcAddress(kernel, "SetProcessMitigationPolicy")));
  calls.get = reinterpret_cast<GetPolicy>(reinterpret_cast<void*>(
      GetProcAddress(kernel, "GetProcessMitigationPolicy")));
  return calls;
}

// A policy counts as in force only when the system, asked back, says so:
// a system that accepts and ignores it (wine) is not taken at its word.
template <typename Policy>
bool setPolicy(const PolicyCalls& calls, PROCESS_MITIGATION_POLICY which,
               Policy wanted, DWORD wantedFlags) {
  if (calls.set == nullptr || calls.get == nullptr) return false;
  if (!calls.set(which, &wanted, sizeof wanted)) return false;
  Policy now{};
  if (!calls.get(GetCurrentProcess(), which, &now, sizeof now)) return false;
  return (now.Flags & wantedFlags) == wantedFlags;
}

bool noDynamicCode(const PolicyCalls& calls) {
  PROCESS_MITIGATION_DYNAMIC_CODE_POLICY policy{};
  policy.ProhibitDynamicCode = 1;
  return setPolicy(calls, ProcessDynamicCodePolicy, policy, policy.Flags);
}

bool noForeignImages(const PolicyCalls& calls) {
  PROCESS_MITIGATION_IMAGE_LOAD_POLICY policy{};
  policy.NoRemoteImages = 1;
  policy.NoLowMandatoryLabelImages = 1;
  policy.PreferSystem32Images = 1;
  return setPolicy(calls, ProcessImageLoadPolicy, policy, policy.Flags);
}

bool noExtensionPoints(const PolicyCalls& calls) {
  PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY policy{};
  policy.DisableExtensionPoints = 1;
  return setPolicy(calls, ProcessExtensionPointDisablePolicy, policy,
                   policy.Flags);
}

bool noChildProcessPolicy(const PolicyCalls& calls) {
  PROCESS_MITIGATION_CHILD_PROCESS_POLICY policy{};
  policy.NoChildProcessCreation = 1;
  return setPolicy(calls, ProcessChildProcessPolicy, policy, policy.Flags);
}

// The process joins a job of its own that holds one process at most: it
// can start none. The handle stays open to the end of the run, and the
// job ends with it.
bool jobWithoutChildren() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return false;
  JOBOBJECT_BASIC_LIMIT_INFORMATION limits{};
  limits.LimitFlags = JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
  limits.ActiveProcessLimit = 1;
  if (!SetInformationJobObject(job, JobObjectBasicLimitInformation, &limits,
                               sizeof limits) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    CloseHandle(job);
    return false;
  }
  return true;
}

void add(std::string& list, const char* part) {
  if (!list.empty()) list += ", ";
  list += part;
}

}  // namespace

// Windows has nothing that keeps a process to some files, so no file is
// opened ahead and every open is made at its step.
void confineRun(const RunFiles&) {
  PolicyCalls calls = policyCalls();
  std::string inForce;
  std::string refused;
  auto note = [&](bool done, const char* part) {
    add(done ? inForce : refused, part);
  };
  note(jobWithoutChildren(), "job without child processes");
  note(noChildProcessPolicy(calls), "no child processes");
  note(noDynamicCode(calls), "no dynamic code");
  note(noForeignImages(calls), "no remote or low-integrity images");
  note(noExtensionPoints(calls), "no extension points");
  std::string text = inForce.empty() ? "none" : inForce;
  if (!refused.empty()) text += " (refused here: " + refused + ")";
  std::snprintf(summary, sizeof summary, "%s", text.c_str());
}

const char* confinementSummary() { return summary; }
