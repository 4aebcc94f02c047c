// Reading the packer's password from the terminal or a file.
#include "pack/pack_password.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "crypto/key_cache.h"

namespace pack {

namespace {

// A line longer than this is certainly too long; reading stops there.
enum { LINE_LIMIT = PACK_PASSWORD_MAX + 2 };

void Zero(void* data, size_t size) {
  explicit_bzero(data, size);
}

// Reads one line from `fd` into `line` (LINE_LIMIT + 1 bytes), without the
// line feed; the bytes of a longer line are read and dropped, `*length`
// then exceeds PACK_PASSWORD_MAX. False on a read error.
bool ReadSecretLine(int fd, char* line, size_t* length, bool* sawEnd) {
  size_t n = 0;
  *sawEnd = false;
  for (;;) {
    char c;
    const ssize_t got = read(fd, &c, 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      Zero(&c, sizeof c);
      return false;
    }
    if (got == 0) {
      *sawEnd = true;
      break;
    }
    if (c == '\n') break;
    if (n < LINE_LIMIT) line[n] = c;
    if (n <= LINE_LIMIT) n++;
    Zero(&c, sizeof c);
  }
  if (n > 0 && n <= LINE_LIMIT && line[n - 1] == '\r') n--;
  *length = n;
  return true;
}

// The terminal's settings while the echo is off, for the signal handler.
struct termios SavedTerminal;
volatile sig_atomic_t EchoOff = 0;

extern "C" void RestoreTerminalAndDie(int sig) {
  if (EchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
  KeyCacheWipe();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Turns the echo off for its lifetime; a break in between restores it.
class QuietTerminal {
 public:
  QuietTerminal() {
    if (tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RestoreTerminalAndDie;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; i++) sigaction(SIGNALS[i], &action, &Saved[i]);
    struct termios quiet = SavedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    EchoOff = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) EchoOff = 0;
    Active = true;
  }
  ~QuietTerminal() {
    if (!Active) return;
    if (EchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    EchoOff = 0;
    for (int i = 0; i < 3; i++) sigaction(SIGNALS[i], &Saved[i], nullptr);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  static constexpr int SIGNALS[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction Saved[3];
  bool Active = false;
};

constexpr int QuietTerminal::SIGNALS[3];

// One password line typed on the terminal after `prompt`.
bool AskOnce(const char* prompt, FILE* prompts, char* line, size_t* length, std::string& error) {
  bool sawEnd = false;
  bool ok;
  {
    // The echo goes off before the prompt shows, so nothing typed in answer
    // to it is ever echoed (or flushed away by the switch).
    QuietTerminal quiet;
    fputs(prompt, prompts);
    fflush(prompts);
    ok = ReadSecretLine(STDIN_FILENO, line, length, &sawEnd);
  }
  if (!ok) {
    error = std::string("cannot read the password: ") + strerror(errno);
    return false;
  }
  if (sawEnd && *length == 0) {
    fputc('\n', prompts);
    error = "no password was entered";
    return false;
  }
  return true;
}

bool FromTerminal(PackPassword& password, FILE* prompts, std::string& error) {
  if (!isatty(STDIN_FILENO)) {
    error =
        "--password asks on the terminal, and standard input is not one; "
        "use --password-file FILE";
    return false;
  }
  char first[LINE_LIMIT + 1];
  char second[LINE_LIMIT + 1];
  size_t firstLength = 0;
  size_t secondLength = 0;
  bool ok = AskOnce("Enter password: ", prompts, first, &firstLength, error) &&
            AskOnce("Enter password again: ", prompts, second, &secondLength, error);
  if (ok && (firstLength != secondLength || memcmp(first, second, firstLength) != 0)) {
    error = "the passwords do not match";
    ok = false;
  }
  if (ok) ok = password.Assign(first, firstLength, error);
  Zero(first, sizeof first);
  Zero(second, sizeof second);
  return ok;
}

bool FromFile(const std::string& path, PackPassword& password, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read password file '" + path + "': " + strerror(errno);
    return false;
  }
  char line[LINE_LIMIT + 1];
  size_t length = 0;
  bool sawEnd = false;
  bool ok = ReadSecretLine(fd, line, &length, &sawEnd);
  const int readErrno = errno;
  close(fd);
  if (!ok) {
    error = "cannot read password file '" + path + "': " + strerror(readErrno);
  } else {
    std::string why;
    ok = password.Assign(line, length, why);
    if (!ok) error = "password file '" + path + "': " + why;
  }
  Zero(line, sizeof line);
  return ok;
}

}  // namespace

PackPassword::PackPassword() {
  memset(Chars, 0, sizeof Chars);
  KeyMaterialTrack(Chars, sizeof Chars);
}

PackPassword::~PackPassword() {
  Wipe();
  KeyMaterialForget(Chars);
}

void PackPassword::Wipe() {
  Zero(Chars, sizeof Chars);
}

bool PackPassword::Assign(const char* data, size_t size, std::string& error) {
  Wipe();
  if (size == 0) {
    error = "the password is empty";
    return false;
  }
  if (size > PACK_PASSWORD_MAX) {
    error = "the password is longer than " + std::to_string(PACK_PASSWORD_MAX) + " characters";
    return false;
  }
  if (memchr(data, 0, size) != nullptr) {
    error = "the password holds a zero byte";
    return false;
  }
  memcpy(Chars, data, size);
  Chars[size] = 0;
  return true;
}

bool ObtainPassword(const PackOptions& options, PackPassword& password, FILE* prompts,
                    std::string& error) {
  if (!options.PasswordFile.empty()) return FromFile(options.PasswordFile, password, error);
  return FromTerminal(password, prompts, error);
}

}  // namespace pack
