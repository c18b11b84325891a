/* least_run SIZE x 18: the least program that does a small run's I/O.
 *
 * The baseline of the small board in run.sh: what any program that makes
 * a ranker run's observable effects has to pay, and nothing more. Linked
 * as the ranker is (bench/CMakeLists.txt), so it pays the same loader and
 * C library start as the ranker. It
 *   - reads RANKER.CFG and USERFILE.DAT as the ranker does: open, fstat
 *     (whose device and inode the bulletins are checked against), reads
 *     until end of file (the user file through a 524 KiB buffer, the ten
 *     fields of every record decoded), close;
 *   - makes the same 42 console writes to standard error as a ranker run
 *     without a terminal in a UTF-8 locale, in the same order around the
 *     file operations (run.sh compares the two outputs byte for byte);
 *   - rewrites the 18 existing bulletins in place, each with open (no
 *     O_TRUNC), fstat for the same-file check against both inputs, one
 *     write of its size, ftruncate and close. The sizes are the ranker's,
 *     given on the command line in catalogue order, so both programs leave
 *     every bulletin at the length it had and neither pays for growing or
 *     shrinking one; the bytes written are blanks.
 * Any failure ends it with status 1.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define RECORD_SIZE 1048
#define BUFFER_SIZE (512 * RECORD_SIZE)
#define BULLETIN_COUNT 18
#define BULLETIN_CAPACITY 2048

static const char* const BULLETIN_NAMES[BULLETIN_COUNT] = {
    "ZTIME.ANS",  "ZTIME.TXT",  "ZUPF.ANS",     "ZUPF.TXT",     "ZUPK.ANS",
    "ZUPK.TXT",   "ZDNF.ANS",   "ZDNF.TXT",     "ZDNK.ANS",     "ZDNK.TXT",
    "ZPOSTS.ANS", "ZPOSTS.TXT", "ZCREDITS.ANS", "ZCREDITS.TXT", "ZCAllS.ANS",
    "ZCAllS.TXT", "ZTUSER.ANS", "ZTUSER.TXT",
};

static const char* const PROGRESS_TEXTS[BULLETIN_COUNT / 2] = {
    "Writing Top Time Users Bulletins........",
    "Writing Top Uploaders(#) Bulletins......",
    "Writing Top Uploaders(K) Bulletins......",
    "Writing Top Downloaders(#) Bulletins....",
    "Writing Top Downloaders(K) Bulletins....",
    "Writing Top Posters Bulletins...........",
    "Writing Top Credit Holders Bulletins....",
    "Writing Top Callers Bulletins...........",
    "Writing Top Users Bulletins.............",
};

/* Offsets in a record (src/users/user_record.h): the eight counters, then
 * the first bytes of the name, which the ranker copies for a ranked user. */
static const int FIELD_OFFSETS[9] = {385, 389, 822, 826, 830, 834, 838, 852, 0};
#define LEVEL_OFFSET 373
/* The level bounds of the benchmark boards' RANKER.CFG. */
#define LOWER_BOUND 10
#define UPPER_BOUND 200

static unsigned char buffer[BUFFER_SIZE];
static char blanks[BULLETIN_CAPACITY];
static struct stat inputs[2];
static uint32_t checksum;

static void fail(void) { _exit(1); }

static void say(const char* text) {
  size_t length = strlen(text);
  if (write(STDERR_FILENO, text, length) != (ssize_t)length) fail();
}

/* The banner's box line: a corner, 45 horizontal lines, a corner. */
static void boxLine(const char* left, const char* right) {
  char line[3 * 47 + 1];
  size_t at = 0;
  memcpy(line + at, left, 3), at += 3;
  for (int i = 0; i < 45; ++i) memcpy(line + at, "\xE2\x94\x80", 3), at += 3;
  memcpy(line + at, right, 3), at += 3;
  line[at] = '\0';
  say(line);
  say("\n");
}

static void banner(void) {
  boxLine("\xE2\x94\x8C", "\xE2\x94\x90");
  say("\xE2\x94\x82     ");
  say("ZARN USER STATS COMPILATION PROGRAM     ");
  say("\xE2\x94\x82");
  say("\n");
  say("\xE2\x94\x82         ");
  say("TOP  TEN  USERS  EVALUATED!         ");
  say("\xE2\x94\x82");
  say("\n");
  boxLine("\xE2\x94\x94", "\xE2\x94\x98");
}

static int32_t field(const unsigned char* at) {
  return (int32_t)((uint32_t)at[0] | (uint32_t)at[1] << 8 |
                   (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24);
}

static void decode(const unsigned char* record) {
  int16_t level =
      (int16_t)(record[LEVEL_OFFSET] | record[LEVEL_OFFSET + 1] << 8);
  if (level <= LOWER_BOUND || level >= UPPER_BOUND) return;
  for (int i = 0; i < 9; ++i)
    checksum += (uint32_t)field(record + FIELD_OFFSETS[i]);
}

/* Reads the whole file; whole records are decoded where they lie. */
static void readInput(const char* name, int flags, struct stat* status) {
  int fd = open(name, flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 || fstat(fd, status) < 0) fail();
  size_t kept = 0;
  for (;;) {
    ssize_t got = read(fd, buffer + kept, sizeof buffer - kept);
    if (got < 0) fail();
    if (got == 0) break;
    size_t filled = kept + (size_t)got, at = 0;
    for (; at + RECORD_SIZE <= filled; at += RECORD_SIZE) decode(buffer + at);
    kept = filled - at;
    memmove(buffer, buffer + at, kept);
  }
  if (close(fd) < 0) fail();
}

static int sameFile(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

static void rewriteBulletin(const char* name, size_t size) {
  int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) < 0) fail();
  if (sameFile(&status, &inputs[0]) || sameFile(&status, &inputs[1])) fail();
  if (write(fd, blanks, size) != (ssize_t)size) fail();
  if (ftruncate(fd, (off_t)size) < 0 || close(fd) < 0) fail();
}

int main(int argc, char** argv) {
  if (argc != 1 + BULLETIN_COUNT) return 2;
  size_t sizes[BULLETIN_COUNT];
  for (int i = 0; i < BULLETIN_COUNT; ++i) {
    sizes[i] = strtoul(argv[1 + i], NULL, 10);
    if (sizes[i] == 0 || sizes[i] > BULLETIN_CAPACITY) return 2;
  }
  memset(blanks, ' ', sizeof blanks);

  banner();
  say("Initializing Working Areas...");
  readInput("RANKER.CFG", O_RDONLY, &inputs[0]);
  readInput("USERFILE.DAT", O_RDWR, &inputs[1]);
  say("Finished!");
  say("\n");
  for (int category = 0; category < BULLETIN_COUNT / 2; ++category) {
    say(PROGRESS_TEXTS[category]);
    rewriteBulletin(BULLETIN_NAMES[2 * category], sizes[2 * category]);
    rewriteBulletin(BULLETIN_NAMES[2 * category + 1], sizes[2 * category + 1]);
    say("Finished!");
    say("\n");
  }
  /* The checksum goes nowhere; the exit status keeps the decoding alive. */
  return checksum == 0xFFFFFFFFu ? 3 : 0;
}
