// The test assets' core: a program that does nothing and runs until it is
// killed, so that tests can start, find and kill it by name.
//
// With TAMSIK_TEST_CORE_SNAPSHOT set, it first writes there the command line
// of every other child of its parent (the test) that is alive at its start,
// one line each, the arguments separated by the unit separator 0x1f: what
// was launched before the core and is still there. The file appears whole
// (written beside it, then renamed).
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The state letter and the parent of a process; false when it is gone.
bool stateOf(const std::string &pid, char &state, long &parent) {
  const std::string stat = readAll("/proc/" + pid + "/stat");
  const std::size_t end = stat.rfind(')');  // the program name may hold blanks
  if (end == std::string::npos) return false;
  std::istringstream fields(stat.substr(end + 1));
  return static_cast<bool>(fields >> state >> parent);
}

// The command line of a live process. A process in the middle of an exec
// shows an empty one for a moment: look again.
std::string commandLine(const std::string &pid) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    char state = 0;
    long parent = 0;
    if (!stateOf(pid, state, parent) || state == 'Z') return {};
    std::string arguments = readAll("/proc/" + pid + "/cmdline");
    if (!arguments.empty()) return arguments;
    ::usleep(1000);
  }
  return {};
}

void writeSnapshot(const std::string &path) {
  const long parent = static_cast<long>(::getppid());
  const std::string self = std::to_string(::getpid());
  const std::string partial = path + ".partial";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  if (DIR *proc = ::opendir("/proc")) {
    while (const dirent *entry = ::readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
      char state = 0;
      long itsParent = 0;
      if (!stateOf(pid, state, itsParent) || itsParent != parent) continue;
      std::string arguments = commandLine(pid);
      if (arguments.empty()) continue;
      if (arguments.back() == '\0') arguments.pop_back();
      for (char &c : arguments) {
        if (c == '\0') c = '\x1f';
      }
      out << arguments << '\n';
    }
    ::closedir(proc);
  }
  out.close();
  std::rename(partial.c_str(), path.c_str());
}

}  // namespace

int main() {
  if (const char *snapshot = std::getenv("TAMSIK_TEST_CORE_SNAPSHOT"); snapshot && *snapshot) writeSnapshot(snapshot);
  for (;;) pause();
}
