// RunCli and its kin on Windows: the program started with CreateProcessW on a quoted command
// line, its output sent to files, its journals and vocabulary in this test's own folder
// (%LOCALAPPDATA%, where the Windows build keeps them). No fork: RunCliInProcess runs CliMain
// in this process with its standard output and error sent to files for the call.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "fcs/os/widetext.h"
#include "tests/support/clirun.h"
#include "tests/support/fcsbuilder.h"

namespace testsupport {

namespace {

// One argument as the C runtime's parser reads it back: quotes around it, a quote escaped,
// and backslashes doubled only where a quote follows them.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') quoted.append(backslashes * 2 + 1, L'\\');
    else quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// This process's environment with LOCALAPPDATA set to the test's folder.
std::wstring ChildEnvironment() {
  std::wstring block;
  const std::wstring own = L"LOCALAPPDATA=" + WideOf(CliDataHome());
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"LOCALAPPDATA=", 13) == 0) continue;
    block += entry;
    block += L'\0';
  }
  FreeEnvironmentStringsW(strings);
  block += own;
  block += L'\0';
  block += L'\0';
  return block;
}

HANDLE Inheritable(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + Utf8Of(path));
  return file;
}

std::mutex startedMutex;
std::map<pid_t, HANDLE> started;

// Started with its current folder workingFolder (empty: this process's own), as
// CreateProcessW sets it: the child never runs in this process's folder first.
pid_t Start(const std::string& program, const std::vector<std::string>& arguments, const std::wstring& outPath,
            const std::wstring& errPath, const std::filesystem::path& workingFolder) {
  std::wstring commandLine = Quoted(WideOf(program));
  for (const std::string& argument : arguments) commandLine += L" " + Quoted(WideOf(argument));
  std::wstring environment = ChildEnvironment();
  const HANDLE out = Inheritable(outPath);
  const HANDLE err = Inheritable(errPath);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const wchar_t* folder = workingFolder.empty() ? nullptr : workingFolder.c_str();
  const BOOL created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                      environment.data(), folder, &startup, &process);
  CloseHandle(out);
  CloseHandle(err);
  if (!created) throw std::runtime_error("cannot start " + program);
  CloseHandle(process.hThread);
  const std::lock_guard lock(startedMutex);
  started[static_cast<pid_t>(process.dwProcessId)] = process.hProcess;
  return static_cast<pid_t>(process.dwProcessId);
}

// Standard output and error sent to two files while it lives.
class TRedirected {
public:
  TRedirected(const std::string& outPath, const std::string& errPath) {
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = _dup(1);
    savedErr_ = _dup(2);
    const int out = _wopen(WideOf(outPath).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    const int err = _wopen(WideOf(errPath).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    if (out < 0 || err < 0) throw std::runtime_error("cannot create the output files");
    _dup2(out, 1);
    _dup2(err, 2);
    _close(out);
    _close(err);
  }
  ~TRedirected() {
    std::fflush(stdout);
    std::fflush(stderr);
    _dup2(savedOut_, 1);
    _dup2(savedErr_, 2);
    _close(savedOut_);
    _close(savedErr_);
  }
  TRedirected(const TRedirected&) = delete;
  TRedirected& operator=(const TRedirected&) = delete;

private:
  int savedOut_ = -1;
  int savedErr_ = -1;
};

// A run's working folder is there (or none is asked for): else the run ends before the
// program starts, as the POSIX child does.
bool CanEnter(const std::filesystem::path& folder) {
  std::error_code error;
  return folder.empty() || std::filesystem::is_directory(folder, error);
}

TCliResult CannotEnter(const std::filesystem::path& folder) {
  return {127, "", "cannot enter the working folder " + folder.string() + "\n"};
}

// This process's current folder set to folder while it lives (when folder is not empty),
// and put back after; the folder must exist.
class TInFolder {
public:
  explicit TInFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(folder);
  }
  ~TInFolder() {
    std::error_code ignored;
    if (!saved_.empty()) std::filesystem::current_path(saved_, ignored);
  }
  TInFolder(const TInFolder&) = delete;
  TInFolder& operator=(const TInFolder&) = delete;

private:
  std::filesystem::path saved_;
};

}  // namespace

std::string CliDataHome() {
  static const TTempDir dataHome;
  return dataHome.Path().string();
}

int WaitCli(pid_t child) {
  HANDLE process = nullptr;
  {
    const std::lock_guard lock(startedMutex);
    const auto hit = started.find(child);
    if (hit == started.end()) return -1;
    process = hit->second;
    started.erase(hit);
  }
  WaitForSingleObject(process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  CloseHandle(process);
  return static_cast<int>(status);
}

std::string CliPath() { return TOLVINK_CLI_PATH; }

TCliResult RunCli(const std::vector<std::string>& arguments, const TCliRunOptions& options) {
  return RunCliCopy(TOLVINK_CLI_PATH, arguments, options);
}

TCliResult RunCliCopy(const std::string& program, const std::vector<std::string>& arguments,
                      const TCliRunOptions& options) {
  // No child to run it in before the program starts: such a test is POSIX's alone.
  if (options.InChild) throw std::logic_error("RunCli cannot run code in the child on Windows");
  if (!CanEnter(options.WorkingFolder)) return CannotEnter(options.WorkingFolder);
  TTempDir dir;
  const auto outPath = dir.Path() / "out";
  const auto errPath = dir.Path() / "err";
  TCliResult result;
  result.ExitStatus = WaitCli(Start(program, arguments, outPath.native(), errPath.native(), options.WorkingFolder));
  result.Out = ReadFileBytes(outPath.string());
  result.Err = ReadFileBytes(errPath.string());
  return result;
}

TCliResult RunCliInProcess(const std::vector<std::string>& arguments, const TCliSettings& settings,
                           const TCliRunOptions& options) {
  if (options.InChild) throw std::logic_error("RunCliInProcess has no child to run code in on Windows");
  if (!CanEnter(options.WorkingFolder)) return CannotEnter(options.WorkingFolder);
  TTempDir dir;
  const std::string outPath = (dir.Path() / "out").string();
  const std::string errPath = (dir.Path() / "err").string();
  const std::wstring dataHome = WideOf(CliDataHome());
  const wchar_t* before = _wgetenv(L"LOCALAPPDATA");
  const std::wstring saved = before != nullptr ? before : L"";
  _wputenv_s(L"LOCALAPPDATA", dataHome.c_str());
  TCliResult result;
  {
    const TRedirected redirected(outPath, errPath);
    const TInFolder inFolder(options.WorkingFolder);
    result.ExitStatus = CliMain(arguments, settings);
  }
  _wputenv_s(L"LOCALAPPDATA", saved.c_str());
  result.Out = ReadFileBytes(outPath);
  result.Err = ReadFileBytes(errPath);
  return result;
}

pid_t StartCli(const std::vector<std::string>& arguments) {
  return Start(TOLVINK_CLI_PATH, arguments, L"NUL", L"NUL", {});
}

}  // namespace testsupport
