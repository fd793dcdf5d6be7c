#include "support/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\n') continue;
    digits += c;
    if (digits.size() == 2) {
      bytes.push_back(uint8_t(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

void Put16(Bytes* bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = uint8_t(value);
  (*bytes)[offset + 1] = uint8_t(value >> 8);
}

void Put32(Bytes* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t Get32(const Bytes& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes.at(offset + i);
  return value;
}

Bytes MonochromePrefix(int32_t width, int32_t height) {
  Bytes bytes(62, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  Put32(&bytes, 10, 62);  // bfOffBits
  Put32(&bytes, 14, 40);  // biSize
  Put32(&bytes, 18, uint32_t(width));
  Put32(&bytes, 22, uint32_t(height));
  Put16(&bytes, 26, 1);   // biPlanes
  Put16(&bytes, 28, 1);   // biBitCount
  Put32(&bytes, 46, 2);   // biClrUsed
  Put32(&bytes, 58, 0x00FFFFFF);  // palette: black, then white
  return bytes;
}

Bytes Monochrome(int32_t width, int32_t height, const std::string& rowsHex) {
  Bytes bytes = MonochromePrefix(width, height);
  Bytes rows = Hex(rowsHex);
  bytes.insert(bytes.end(), rows.begin(), rows.end());
  return bytes;
}

Bytes Uniform(int32_t width, int32_t height, uint8_t fill) {
  Bytes bytes = MonochromePrefix(width, height);
  size_t stride = size_t((width + 31) / 32 * 4);
  bytes.resize(bytes.size() + stride * size_t(height), fill);
  return bytes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

long FirstDifference(const Bytes& a, const Bytes& b) {
  for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) return long(i);
  }
  return -1;
}

const std::vector<std::string> kDropPrivileges = {"setpriv", "--reuid=65534", "--regid=65534",
                                                  "--clear-groups"};

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Plain lstat: a 32-bit C++ library's file system functions fail on a file
// dated after 2038, even where the tests are built with 64-bit times.
bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

void MakeFolder(const std::string& path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;  // past the umask
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void TempDirTest::SetUp() {
  // Fixtures and outputs are made under the common umask whatever the run
  // was started with: tests that run grizzen as another user must be able to
  // read the files they write, and expected modes assume it.
  umask(022);
  std::string pattern = (fs::temp_directory_path() / "grizzen-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void TempDirTest::TearDown() {
  std::error_code error;
  // Give back any permission a test took away, so the folder can be removed.
  for (auto it = fs::recursive_directory_iterator(dir_, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(dir_, error);
}

void TempDirTest::Bitmap(const std::string& name) const {
  WriteBytes(Path(name), Monochrome(8, 1, "A5 00 00 00"));
}

std::vector<std::string> TempDirTest::Tree() const {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir_, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Lexically: a link is listed under its own name, not its target's.
    std::string name = it->path().lexically_relative(dir_).string();
    if (it->is_directory(error) && !it->is_symlink(error)) name += '/';
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Opens a pseudo-terminal whose output side passes bytes through untouched.
bool OpenTerminal(int* reading, int* writing) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master == -1) return false;
  int slave = -1;
  if (grantpt(master) == 0 && unlockpt(master) == 0) {
    const char* name = ptsname(master);
    if (name != nullptr) slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  struct termios settings;
  if (slave == -1 || tcgetattr(slave, &settings) != 0) {
    if (slave != -1) close(slave);
    close(master);
    return false;
  }
  settings.c_oflag &= ~tcflag_t(OPOST);
  tcsetattr(slave, TCSANOW, &settings);
  *reading = master;
  *writing = slave;
  return true;
}

std::string ChosenBinary() {
  const char* chosen = std::getenv("GRIZZEN_BINARY");
  return chosen != nullptr && *chosen != '\0' ? chosen : GRIZZEN_BUILT_BINARY;
}

// A Windows program writes its standard output in text mode: every newline
// goes out as CR LF. Fails the test on a bare newline or a stray CR, and
// gives the text with plain newlines.
std::string FromWindowsLines(const std::string& text) {
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) {
      ADD_FAILURE() << "standard output is not CR LF text at byte " << i << ": " << text;
    }
    lines += text[i];
  }
  return lines;
}

}  // namespace

bool TargetIsWindows() {
  std::string binary = ChosenBinary();
  return binary.size() >= 4 && binary.compare(binary.size() - 4, 4, ".exe") == 0;
}

std::string NativePath(std::string path) {
  if (TargetIsWindows()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string GrizzenCheckBinary() {
  // grizzen-check stands beside grizzen, with the same extension.
  std::string binary = ChosenBinary();
  size_t nameStart = binary.find_last_of('/') + 1;
  size_t extension = binary.find('.', nameStart);
  if (extension == std::string::npos) extension = binary.size();
  return binary.substr(0, nameStart) + "grizzen-check" + binary.substr(extension);
}

RunResult RunGrizzen(const std::string& directory, const std::vector<std::string>& args,
                     const RunOptions& options) {
  return RunBinary(ChosenBinary(), directory, args, options);
}

RunResult RunGrizzenCheck(const std::string& directory, const std::vector<std::string>& args,
                          const RunOptions& options) {
  return RunBinary(GrizzenCheckBinary(), directory, args, options);
}

std::vector<std::string> BinaryCommand(const std::string& binary,
                                       const std::vector<std::string>& wrapper,
                                       const std::vector<std::string>& args) {
  // The test's own wrapper runs the whole command, GRIZZEN_WRAPPER included.
  std::vector<std::string> command = wrapper;
  for (const std::string& word : GrizzenWrapper()) command.push_back(word);
  // Unwrapped, a binary named without a folder is the one in the run's
  // folder, not one found in PATH.
  bool wrapped = !command.empty();
  command.push_back(!wrapped && binary.find('/') == std::string::npos ? "./" + binary : binary);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::vector<std::string> Command(const std::vector<std::string>& wrapper,
                                 const std::vector<std::string>& args) {
  return BinaryCommand(ChosenBinary(), wrapper, args);
}

Child Start(const std::string& directory, const std::vector<std::string>& command,
            const RunOptions& options) {
  Child child;
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec, so that the program holds only the ends it was given,
  // and no later child holds these.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return child;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return child;
  }
  if (options.terminal) {
    // The terminal's two ends stand in for the pipe's: the program writes
    // to the one, the test reads from the other.
    close(outPipe[0]);
    close(outPipe[1]);
    if (!OpenTerminal(&outPipe[0], &outPipe[1])) {
      ADD_FAILURE() << "cannot open a pseudo-terminal";
      close(errPipe[0]);
      close(errPipe[1]);
      return child;
    }
  }
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  child.pid = fork();
  if (child.pid == 0) {
    DefaultSignalsInChild();
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(devNull, 0);
    if (options.openFileLimit >= 0) {
      // Whatever else this process inherited would take descriptors from
      // the program.
      closefrom(3);
      struct rlimit limit = {rlim_t(options.openFileLimit), rlim_t(options.openFileLimit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.fileSizeLimit >= 0) {
      // Writing past the limit then fails with EFBIG, as on a full disk.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!options.coreDumps) {
      struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
    }
    for (const std::string& change : options.environment) {
      size_t equals = change.find('=');
      if (equals == std::string::npos) {
        unsetenv(change.c_str());
      } else {
        setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
      }
    }
    if (chdir(directory.c_str()) != 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (child.pid == -1) {
    close(outPipe[0]);
    close(errPipe[0]);
    return child;
  }
  child.out = outPipe[0];
  child.err = errPipe[0];
  return child;
}

bool AwaitErrorLine(Child* child, const std::function<bool(const std::string&)>& match) {
  size_t lineStart = child->errSeen.size();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    size_t end;
    while ((end = child->errSeen.find('\n', lineStart)) != std::string::npos) {
      bool found = match(child->errSeen.substr(lineStart, end - lineStart));
      lineStart = end + 1;
      if (found) return true;
    }
    struct pollfd ready = {child->err, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline || poll(&ready, 1, 1000) < 0) return false;
    if (ready.revents == 0) continue;
    char buffer[4096];
    ssize_t got = read(child->err, buffer, sizeof buffer);
    if (got <= 0) return false;
    child->errSeen.append(buffer, size_t(got));
  }
}

Ended Finish(Child* child) {
  Ended ended;
  if (child->pid == -1) return ended;
  // Both outputs are read as they come, so that neither fills its pipe
  // while the other is waited on. A terminal's reading end reports an
  // error, not an end, once the program has closed the other.
  std::string* texts[2] = {&ended.out, &ended.err};
  struct pollfd ready[2] = {{child->out, POLLIN, 0}, {child->err, POLLIN, 0}};
  ended.err = child->errSeen;
  while (ready[0].fd >= 0 || ready[1].fd >= 0) {
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (ready[i].fd < 0 || ready[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(ready[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        ready[i].fd = -1;
      }
    }
  }
  close(child->out);
  close(child->err);
  child->out = -1;
  child->err = -1;
  int status = 0;
  waitpid(child->pid, &status, 0);
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  return ended;
}

bool AwaitEntry(const Child& child, const std::string& folder, const std::string& prefix) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info = {};
    if (waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid != 0) {
      return false;
    }
    if (DIR* dir = opendir(folder.c_str())) {
      bool found = false;
      while (const struct dirent* entry = readdir(dir)) {
        if (StartsWith(entry->d_name, prefix)) found = true;
      }
      closedir(dir);
      if (found) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

RunResult RunBinary(const std::string& binary, const std::string& directory,
                    const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  Child child = Start(directory, BinaryCommand(binary, options.wrapper, args), options);
  if (child.pid == -1) return result;
  Ended ended = Finish(&child);
  result.status = ended.status;
  result.out = TargetIsWindows() ? FromWindowsLines(ended.out) : ended.out;
  result.err = ended.err;
  return result;
}

bool RunsUnder(const std::string& directory, const std::vector<std::string>& wrapper,
               std::string* error) {
  RunOptions options;
  options.wrapper = wrapper;
  RunResult run = RunGrizzen(directory, {"-h"}, options);
  if (error != nullptr) {
    *error = run.err;
    while (!error->empty() && error->back() == '\n') error->pop_back();
  }
  return run.status == 0 && StartsWith(run.out, "grizzen version");
}

void DefaultSignalsInChild() {
  // Only async-signal-safe calls: the test runner may have other threads.
  // Signals that cannot be set (SIGKILL, SIGSTOP, those the C library keeps
  // for itself) just fail.
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) signal(signalNumber, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void WithFileSizeLimit(long limit, const std::function<void()>& body) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {rlim_t(limit), saved.rlim_max};
  if (setrlimit(RLIMIT_FSIZE, &small) == 0) {
    body();
    setrlimit(RLIMIT_FSIZE, &saved);
  } else {
    ADD_FAILURE() << "cannot limit the size of files";
  }
  signal(SIGXFSZ, oldHandler);
}

std::string GrizzenBinary() { return ChosenBinary(); }

std::vector<std::string> GrizzenWrapper() {
  const char* setting = std::getenv("GRIZZEN_WRAPPER");
  std::istringstream text(setting != nullptr ? setting : GRIZZEN_BUILT_WRAPPER);
  std::vector<std::string> words;  // separated by spaces
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}
