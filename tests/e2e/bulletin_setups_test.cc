// ranker --check against the run itself, on boards where one bulletin is
// something other than a plain file the run may write: links that lead
// nowhere or through a file, a read-only mount, a FIFO, another user's
// link, modes that refuse. For each setup --check runs first, then the run,
// on the same board: the check ends with the run's status, at the same
// bulletin and site, and leaves every file it could see as it was. Every
// condition is the real one; a setup the machine cannot make is skipped
// with the reason.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/board.h"
#include "e2e/unprivileged.h"
#include "platform/error_codes.h"

namespace fs = std::filesystem;

namespace {

// --- Every entry of a tree, as lstat sees it ---------------------------------

struct EntryState {
  mode_t mode = 0;  // type and permissions
  uid_t owner = 0;
  gid_t group = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;
  std::string bytes;   // a regular file's
  std::string target;  // a link's
  bool operator==(const EntryState&) const = default;
};

using Tree = std::map<std::string, EntryState>;

std::int64_t nanoseconds(const timespec& time) {
  return time.tv_sec * 1000000000 + time.tv_nsec;
}

void addEntry(Tree& tree, const fs::path& path) {
  struct stat status {};
  ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
  EntryState& state = tree[path.string()];
  state = {status.st_mode,
           status.st_uid,
           status.st_gid,
           nanoseconds(status.st_mtim),
           nanoseconds(status.st_ctim),
           {},
           {}};
  // A FIFO or device is not opened: that could be a change of its own.
  if (S_ISREG(status.st_mode)) state.bytes = readWholeFile(path);
  if (S_ISLNK(status.st_mode)) state.target = fs::read_symlink(path).string();
}

// The roots and everything under them; links are not followed.
Tree treeOf(const std::vector<fs::path>& roots) {
  Tree tree;
  for (const fs::path& root : roots) {
    addEntry(tree, root);
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(root)) {
      addEntry(tree, entry.path());
    }
  }
  return tree;
}

// The entries that differ, one a line, or "" when the trees are alike.
std::string differences(const Tree& before, const Tree& after) {
  std::string lines;
  for (const auto& [path, state] : before) {
    auto now = after.find(path);
    if (now == after.end()) {
      lines += "gone: " + path + "\n";
    } else if (!(now->second == state)) {
      lines += "changed: " + path + "\n";
    }
  }
  for (const auto& [path, state] : after) {
    if (before.count(path) == 0) lines += "new: " + path + "\n";
  }
  return lines;
}

// --- The setups --------------------------------------------------------------

// A board, and beside it the folders a bulletin's link may lead to.
struct Place {
  Board board;
  TemporaryDirectory elsewhere;
  // Put before the command of every process of the case: the mount
  // namespace it runs in, when it needs one.
  std::vector<std::string> wrapper;

  fs::path away(const std::string& name) const {
    return elsewhere.path() / name;
  }
};

// Puts the case in place; says why it cannot, or "".
using SetUp = std::function<std::string(Place&)>;

struct BulletinSetup {
  const char* label;
  const char* bulletin;  // the bulletin the run stops at, or writes
  int code;              // the run's status
  Unprivileged unprivileged;
  SetUp setUp;
  // What --check says instead of a stop, where what the run meets cannot
  // be told without opening the file (a FIFO's reader), or null: --check
  // then ends as the run does.
  const char* checkNote = nullptr;
};

void PrintTo(const BulletinSetup& setup, std::ostream* out) {
  *out << setup.label;
}

constexpr uid_t OTHER_USER = 65534;

std::string needsRoot(const char* what) {
  return geteuid() == 0 ? "" : std::string("needs root to ") + what;
}

// A link in the bulletin's place, made by this process.
void linkBulletin(const Place& place, const char* bulletin,
                  const fs::path& target) {
  fs::create_symlink(target, place.board.file(bulletin));
}

// The folder itself bound read-only over itself in a mount namespace of
// each process's own, which vanishes with it.
std::string readOnlyMount(Place& place, const fs::path& folder) {
  if (geteuid() != 0) return "needs root for a mount namespace";
  place.wrapper = {"unshare",
                   "--mount",
                   "--propagation",
                   "private",
                   "sh",
                   "-c",
                   "mount --bind \"$0\" \"$0\" && "
                   "mount -o remount,bind,ro \"$0\" && exec \"$@\"",
                   folder.string()};
  std::vector<std::string> probe = place.wrapper;
  probe.insert(probe.end(), {"sh", "-c", "! touch \"$0\"/probe 2>/dev/null",
                             folder.string()});
  if (runProcess(probe, place.elsewhere.path()).exitStatus != 0) {
    return "no private mount namespace with a read-only bind mount here";
  }
  return "";
}

const BulletinSetup SETUPS[] = {
    {"DanglingLinkToAMissingFolder", "ZTIME.ANS", ERROR_FILE_NOT_FOUND,
     Unprivileged::No,
     [](Place& p) {
       linkBulletin(p, "ZTIME.ANS", p.away("missing") / "ZTIME.ANS");
       return std::string();
     }},
    {"DanglingLinkIntoAFolderTheUserMayNotCreateIn", "ZTIME.ANS",
     ERROR_ACCESS_DENIED, Unprivileged::Yes,
     [](Place& p) {
       fs::create_directory(p.away("closed"));
       fs::permissions(p.away("closed"),
                       fs::perms::owner_all | READ_ONLY | EXECUTABLE);
       openToEveryone(p.board);
       linkBulletin(p, "ZTIME.ANS", p.away("closed") / "ZTIME.ANS");
       return std::string();
     }},
    {"DanglingLinkIntoAReadOnlyMount", "ZTIME.ANS", ERROR_WRITE_PROTECTED,
     Unprivileged::No,
     [](Place& p) {
       fs::create_directory(p.away("mounted"));
       linkBulletin(p, "ZTIME.ANS", p.away("mounted") / "ZTIME.ANS");
       return readOnlyMount(p, p.away("mounted"));
     }},
    {"LinkThroughAPlainFile", "ZTIME.ANS", ERROR_PATH_NOT_FOUND,
     Unprivileged::No,
     [](Place& p) {
       writeWholeFile(p.away("plain"), "a file, no folder\n");
       linkBulletin(p, "ZTIME.ANS", p.away("plain") / "ZTIME.ANS");
       return std::string();
     }},
    // --check opens no bulletin: a FIFO's reader would get an end of file.
    {"FifoWithNoReader", "ZTIME.TXT", ERROR_NOT_READY, Unprivileged::No,
     [](Place& p) {
       EXPECT_EQ(mkfifo(p.board.file("ZTIME.TXT").c_str(), 0666), 0);
       return std::string();
     },
     "note: ZTIME.TXT is a FIFO: a run writes the bulletin to its reader, or "
     "stops here with code 152 if none reads it at that moment\n"},
    {"UnixSocketInABulletinsPlace", "ZTIME.TXT", ERROR_NOT_READY,
     Unprivileged::No,
     [](Place& p) {
       int server = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       std::string path = p.board.file("ZTIME.TXT").string();
       if (path.size() >= sizeof address.sun_path) {
         close(server);
         return std::string("the board's path is too long for a socket");
       }
       std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
       EXPECT_EQ(
           bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address),
           0);
       close(server);
       return std::string();
     }},
    {"LinkOfAnotherUser", "ZTIME.ANS", ERROR_ACCESS_DENIED, Unprivileged::No,
     [](Place& p) {
       std::string skip = needsRoot("give a link to another user");
       if (!skip.empty()) return skip;
       writeWholeFile(p.away("ZTIME.ANS"), "another user's file\n");
       linkBulletin(p, "ZTIME.ANS", p.away("ZTIME.ANS"));
       EXPECT_EQ(
           lchown(p.board.file("ZTIME.ANS").c_str(), OTHER_USER, OTHER_USER),
           0);
       return std::string();
     }},
    // The sysop's own link leads into a folder of another account, where
    // that account's link leads on: every link on the way is judged.
    {"LinkOnToAnotherUsersLink", "ZTIME.ANS", ERROR_ACCESS_DENIED,
     Unprivileged::No,
     [](Place& p) {
       std::string skip = needsRoot("give a link to another user");
       if (!skip.empty()) return skip;
       fs::create_directory(p.away("show"));
       writeWholeFile(p.away("victim"), "root's file\n");
       fs::create_symlink(p.away("victim"), p.away("show") / "ZTIME.ANS");
       EXPECT_EQ(lchown((p.away("show") / "ZTIME.ANS").c_str(), OTHER_USER,
                        OTHER_USER),
                 0);
       EXPECT_EQ(chown(p.away("show").c_str(), OTHER_USER, OTHER_USER), 0);
       linkBulletin(p, "ZTIME.ANS", p.away("show") / "ZTIME.ANS");
       return std::string();
     }},
    {"ReadOnlyBulletin", "ZUPK.TXT", ERROR_ACCESS_DENIED, Unprivileged::Yes,
     [](Place& p) {
       p.board.put("ZUPK.TXT", "an earlier run's bulletin\r\n");
       openToEveryone(p.board);
       fs::permissions(p.board.file("ZUPK.TXT"), READ_ONLY);
       return std::string();
     }},
    {"FolderInABulletinsPlace", "ZDNF.ANS", ERROR_ACCESS_DENIED,
     Unprivileged::No,
     [](Place& p) {
       p.board.putDirectory("ZDNF.ANS");
       return std::string();
     }},
    {"MissingBulletinInADirectoryTheUserMayNotWrite", "ZTIME.ANS",
     ERROR_ACCESS_DENIED, Unprivileged::Yes,
     [](Place& p) {
       openToEveryone(p.board);
       fs::permissions(p.board.path(), READ_ONLY | EXECUTABLE);
       return std::string();
     }},
    // The sysop, as root, links a bulletin of the board's own account into
    // a display folder of that account: root can write anywhere already,
    // so its link is followed.
    {"LinkOfRootInAnAccountsBoard", "ZTIME.ANS", 0, Unprivileged::Yes,
     [](Place& p) {
       std::string skip = needsRoot("make a board another account owns");
       if (!skip.empty()) return skip;
       fs::create_directory(p.away("display"));
       writeWholeFile(p.away("display") / "ZTIME.ANS",
                      "an earlier bulletin\r\n");
       openToEveryone(p.board);
       linkBulletin(p, "ZTIME.ANS", p.away("display") / "ZTIME.ANS");
       fs::permissions(p.board.path(),
                       fs::perms::owner_all | READ_ONLY | EXECUTABLE);
       for (const fs::path& path :
            {p.board.path(), p.board.file("RANKER.CFG"),
             p.board.file("USERFILE.DAT"), p.away("display"),
             p.away("display") / "ZTIME.ANS"}) {
         EXPECT_EQ(chown(path.c_str(), OTHER_USER, OTHER_USER), 0) << path;
       }
       return std::string();
     }},
};

FailureSite createSiteOf(const std::string& bulletin) {
  return bulletin.ends_with(".ANS") ? SITE_COLOUR_BULLETIN_CREATE
                                    : SITE_PLAIN_BULLETIN_CREATE;
}

// A process's diagnostic: its standard error from the last "ranker: " on.
std::string diagnosticOf(const ProcessResult& result) {
  std::size_t at = result.standardError.rfind("ranker: ");
  return at == std::string::npos ? "" : result.standardError.substr(at);
}

class CheckThenRun : public testing::TestWithParam<BulletinSetup> {
 protected:
  ProcessResult runHere(const Runner& runner,
                        const std::vector<std::string>& arguments) {
    std::vector<std::string> command = place_.wrapper;
    command.insert(command.end(), runner.prefix.begin(), runner.prefix.end());
    command.push_back(runner.program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProcess(command, place_.board.path());
  }

  Place place_;
  TemporaryDirectory copies_;
};

TEST_P(CheckThenRun, AgreeAndTheCheckChangesNothing) {
  const BulletinSetup& setup = GetParam();
  Runner runner = runnerFor(setup.unprivileged, copies_);
  if (!runner.skip.empty()) GTEST_SKIP() << runner.skip;
  fs::permissions(place_.elsewhere.path(),
                  fs::perms::owner_all | READ_ONLY | EXECUTABLE);
  place_.board.putStandardInputs();
  std::string skip = setup.setUp(place_);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::vector<fs::path> roots = {place_.board.path(),
                                       place_.elsewhere.path()};
  const Tree before = treeOf(roots);

  ProcessResult check = runHere(runner, {"--check"});
  EXPECT_EQ(differences(before, treeOf(roots)), "")
      << "--check changed the files it looked at";
  ProcessResult run = runHere(runner, {});

  EXPECT_EQ(run.exitStatus, setup.code) << run.standardError;
  const std::string bulletin = setup.bulletin;
  if (setup.checkNote != nullptr) {
    EXPECT_EQ(check.exitStatus, 0) << check.standardError;
    EXPECT_NE(check.standardOutput.find(std::string("\n") + setup.checkNote),
              std::string::npos)
        << check.standardOutput;
    EXPECT_NE(check.standardOutput.find("\nOutcome: a run would complete.\n"),
              std::string::npos)
        << check.standardOutput;
    EXPECT_EQ(run.standardOutput,
              expectedReportLine(setup.code, createSiteOf(bulletin)));
    return;
  }
  EXPECT_EQ(check.exitStatus, run.exitStatus)
      << check.standardOutput << check.standardError;
  if (setup.code == 0) {
    EXPECT_NE(check.standardOutput.find("\nOutcome: a run would complete.\n"),
              std::string::npos)
        << check.standardOutput;
    EXPECT_EQ(check.standardError, "");
    EXPECT_EQ(run.standardOutput, "");
    fs::path written = fs::canonical(place_.board.file(bulletin));
    EXPECT_TRUE(sameBytes(readWholeFile(written),
                          readWholeFile(EXPECTED_DIR / bulletin)))
        << written;
    return;
  }
  const std::string report =
      expectedReportLine(setup.code, createSiteOf(bulletin));
  EXPECT_EQ(run.standardOutput, report);
  // A refusal met where a followed link leads names the link's target too;
  // one at the link itself, or at a plain entry, names the entry alone.
  std::string named = "ranker: " + bulletin + ": ";
  fs::path entry = place_.board.file(bulletin);
  if (fs::is_symlink(entry) &&
      diagnosticOf(run).starts_with("ranker: " + bulletin + " -> ")) {
    named = "ranker: " + bulletin + " -> " + fs::read_symlink(entry).string() +
            ": ";
  }
  EXPECT_EQ(diagnosticOf(run).rfind(named, 0), 0u) << run.standardError;
  EXPECT_EQ(diagnosticOf(check), diagnosticOf(run));
  const std::string outcome =
      "\nOutcome: a run would stop at " + bulletin + " with code " +
      std::to_string(run.exitStatus) + ":\n" +
      expectedReportLine(run.exitStatus, createSiteOf(bulletin));
  EXPECT_TRUE(check.standardOutput.ends_with(outcome)) << check.standardOutput;
  EXPECT_EQ(check.standardError.rfind(named, 0), 0u) << check.standardError;
}

std::string setupLabel(const testing::TestParamInfo<BulletinSetup>& info) {
  return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(BulletinSetups, CheckThenRun,
                         testing::ValuesIn(SETUPS), setupLabel);

}  // namespace
