// The real Windows platform against a temporary working directory, under
// wine on the build host: the names a bulletin is written and looked at
// under. Windows matches names without regard to case itself, so the one
// file that answers to a name is written under the spelling it has on disk.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace {

// Every test runs in a fresh directory of its own, made the working
// directory for the test and removed afterwards.
class PlatformWin32Test : public testing::Test {
 protected:
  void SetUp() override {
    char temporary[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temporary), 0u);
    directory_ = std::string(temporary) + "ranker-platform-" +
                 std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount64());
    ASSERT_TRUE(CreateDirectoryA(directory_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(directory_.c_str()));
  }

  void TearDown() override {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*", &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileA(found.cFileName);
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    SetCurrentDirectoryA("..");
    RemoveDirectoryA(directory_.c_str());
  }

  static void makeFile(const char* name, const std::string& bytes) {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
    CloseHandle(file);
  }

  // The names in the working directory, as the file system spells them.
  static std::string listing() {
    std::string names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*", &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      names += names.empty() ? name : " " + name;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
  }

 private:
  std::string directory_;
};

TEST_F(PlatformWin32Test, ABulletinIsLookedAtAndWrittenUnderItsNameOnDisk) {
  const struct {
    const char* label;
    const char* existing;  // or nullptr
    const char* writtenAs;
    int spellings;
  } cases[] = {
      {"no such file yet", nullptr, "ZCAllS.ANS", 0},
      {"the name as spelt", "ZCAllS.ANS", "ZCAllS.ANS", 1},
      {"another letter case", "zcalls.ans", "zcalls.ans", 1},
      {"mixed letter case", "Zcalls.Ans", "Zcalls.Ans", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    if (c.existing != nullptr) makeFile(c.existing, std::string(3000, 'o'));

    BulletinNameLook look;
    ASSERT_EQ(lookAtBulletinName("ZCAllS.ANS", &look), 0);
    EXPECT_STREQ(look.writtenAs, c.writtenAs);
    EXPECT_EQ(look.spellings, c.spellings);
    EXPECT_STREQ(look.spellingList, c.spellings > 0 ? c.writtenAs : "");

    FileHandle file = NO_FILE;
    ASSERT_EQ(openBulletinToRewrite("ZCAllS.ANS", &file), 0);
    EXPECT_EQ(writeBytes(file, "new", 3), 0);
    EXPECT_EQ(closeFile(file), 0);
    EXPECT_EQ(listing(), c.writtenAs) << "the file look said";
  }
}

// A bulletin another program holds open sharing it with none: the look
// opens nothing for writing, so it is not refused and stands in nobody's
// way, and its note says what the run's open then meets, which is 32. A
// holder that shares reading only is not refused by the look either.
TEST_F(PlatformWin32Test, TheLookAtAHeldBulletinOpensNothingForWriting) {
  const struct {
    const char* label;
    DWORD holderSharing;
    bool noted;
  } cases[] = {
      {"shared with none", 0, true},
      {"shared for reading", FILE_SHARE_READ, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    makeFile("ZUPF.ANS", "held by the host");
    HANDLE held =
        CreateFileA("ZUPF.ANS", GENERIC_READ | GENERIC_WRITE, c.holderSharing,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    BulletinNameLook look;
    EXPECT_EQ(lookAtBulletinName("ZUPF.ANS", &look), 0) << lastFailureReason();
    EXPECT_EQ(std::string(look.note).find("code 32") != std::string::npos,
              c.noted)
        << look.note;
    FileHandle file = NO_FILE;
    EXPECT_EQ(openBulletinToRewrite("ZUPF.ANS", &file), 32)
        << lastFailureReason();
    // The holder still writes its file as it pleases.
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(held, "!", 1, &written, nullptr));
    CloseHandle(held);
  }
}

}  // namespace
