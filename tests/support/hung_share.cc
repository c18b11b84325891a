// hung_share MOUNTPOINT
//
// A FUSE file system that stands for a share whose server has hung: its
// one file, "hung" (a regular file anyone may write), is found and its
// status given, but an open of it is never answered, and neither is the
// making of any other file. Each interruption of such a call is answered
// with EINTR, as a server does that honours the caller's signals, so that
// the caller sees its call interrupted and may make it again, to wait
// again. Runs in the foreground until unmounted or
// ended by a signal; exits 1 when the mount is refused.
#define FUSE_USE_VERSION 34
#include <errno.h>
#include <fuse_lowlevel.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace {

constexpr fuse_ino_t FILE_INODE = 2;
constexpr char FILE_NAME[] = "hung";

void statusOf(fuse_ino_t inode, struct stat* status) {
  *status = {};
  status->st_ino = inode;
  if (inode == FUSE_ROOT_ID) {
    status->st_mode = S_IFDIR | 0755;
    status->st_nlink = 2;
  } else {
    status->st_mode = S_IFREG | 0666;
    status->st_nlink = 1;
    status->st_size = 0;
  }
}

void lookUp(fuse_req_t request, fuse_ino_t parent, const char* name) {
  if (parent != FUSE_ROOT_ID || strcmp(name, FILE_NAME) != 0) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  fuse_entry_param entry{};
  entry.ino = FILE_INODE;
  statusOf(FILE_INODE, &entry.attr);
  fuse_reply_entry(request, &entry);
}

void getStatus(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  if (inode != FUSE_ROOT_ID && inode != FILE_INODE) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  struct stat status;
  statusOf(inode, &status);
  fuse_reply_attr(request, &status, 0);
}

void answerInterruption(fuse_req_t request, void*) {
  fuse_reply_err(request, EINTR);
}

// Left unanswered: only an interruption ends it.
void openNever(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  if (inode != FILE_INODE) {
    fuse_reply_err(request, EISDIR);
    return;
  }
  fuse_req_interrupt_func(request, answerInterruption, nullptr);
}

// Left unanswered too: a file made on the share.
void createNever(fuse_req_t request, fuse_ino_t, const char*, mode_t,
                 fuse_file_info*) {
  fuse_req_interrupt_func(request, answerInterruption, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: hung_share MOUNTPOINT\n");
    return 2;
  }
  char* options[] = {argv[0], nullptr};
  fuse_args arguments = FUSE_ARGS_INIT(1, options);
  fuse_lowlevel_ops operations{};
  operations.lookup = lookUp;
  operations.getattr = getStatus;
  operations.open = openNever;
  operations.create = createNever;
  fuse_session* session =
      fuse_session_new(&arguments, &operations, sizeof operations, nullptr);
  if (session == nullptr) return 1;
  if (fuse_set_signal_handlers(session) != 0 ||
      fuse_session_mount(session, argv[1]) != 0) {
    fuse_session_destroy(session);
    return 1;
  }
  int result = fuse_session_loop(session);
  fuse_session_unmount(session);
  fuse_remove_signal_handlers(session);
  fuse_session_destroy(session);
  return result == 0 ? 0 : 1;
}
