// The Windows system: what Windows does differently from POSIX and the seam must hide or
// tell. Built and run only in the Windows build (under Wine here).
#include "fcs/os/windowssystem.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fcs/base/errors.h"
#include "fcs/fcs.h"
#include "fcs/os/widetext.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;

std::span<const std::byte> Bytes(const std::string& text) { return std::as_bytes(std::span(text)); }

std::string ReadThrough(TSystem& system, const std::string& path) {
  const TSystemResult<TFileHandle> opened = system.Open(path, TOpenMode::ReadNonBlocking);
  if (!opened.Ok()) return "<" + opened.Error.message() + ">";
  std::string bytes(64, '\0');
  const TSystemResult<int64_t> got = system.ReadAt(opened.Value, 0, std::as_writable_bytes(std::span(bytes)));
  (void)system.Close(opened.Value);
  bytes.resize(static_cast<size_t>(got.Value));
  return bytes;
}

// A new file written through the system, closed.
void Create(TSystem& system, const std::string& path, const std::string& bytes) {
  const TSystemResult<TFileHandle> created = system.Open(path, TOpenMode::CreateExclusive);
  ASSERT_TRUE(created.Ok()) << created.Error.message();
  ASSERT_FALSE(system.WriteAt(created.Value, 0, Bytes(bytes)));
  ASSERT_FALSE(system.Flush(created.Value));
  ASSERT_FALSE(system.Close(created.Value));
}

TEST(TWindowsSystemTest, NamesBeyondAsciiAndPastMaxPathWork) {
  TTempDir dir;
  TWindowsSystem system;
  const struct {
    const char* Name;
    std::string Folder;
    std::string File;
  } cases[] = {
      {"NonAscii", (dir.Path() / "Messung").string(), "Zelle \xC3\xA9t\xC3\xA9 \xE6\xB8\xAC\xE5\xAE\x9A.fcs"},
      // Past MAX_PATH (260) as a whole, each part within the 255 a name may have.
      {"Long", (dir.Path() / std::string(120, 'd') / std::string(120, 'e')).string(), std::string(100, 'f') + ".fcs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_FALSE(system.MakeFolders(c.Folder));
    const std::string path = c.Folder + "\\" + c.File;
    Create(system, path, "first");
    EXPECT_EQ(ReadThrough(system, path), "first");
    const std::string temp = path + ".tmp";
    Create(system, temp, "second");
    ASSERT_FALSE(system.Replace(temp, path));
    EXPECT_EQ(ReadThrough(system, path), "second");
    EXPECT_EQ(system.InfoAt(temp, false).Error, std::errc::no_such_file_or_directory);
    const TSystemResult<std::string> canonical = system.Canonical(path);
    ASSERT_TRUE(canonical.Ok()) << canonical.Error.message();
    EXPECT_TRUE(canonical.Value.ends_with(c.File)) << canonical.Value;
    // The name reached Windows as the same characters, not as its UTF-8 bytes.
    EXPECT_TRUE(fs::exists(fs::path(WideOf(path))));
  }
}

TEST(TWindowsSystemTest, AFileThisSystemHoldsOpenIsReplacedAndItsOldHandleIsThenClosed) {
  TTempDir dir;
  TWindowsSystem system;
  const std::string path = dir.Write("a.fcs", "old bytes");
  const std::string temp = dir.Write("a.fcs.tmp", "new bytes");
  const TSystemResult<TFileHandle> held = system.Open(path, TOpenMode::ReadNonBlocking);
  ASSERT_TRUE(held.Ok());
  ASSERT_FALSE(system.Lock(held.Value));
  ASSERT_FALSE(system.Replace(temp, path));
  EXPECT_EQ(ReadFileBytes(path), "new bytes");
  std::string bytes(4, '\0');
  EXPECT_EQ(system.ReadAt(held.Value, 0, std::as_writable_bytes(std::span(bytes))).Error,
            std::errc::bad_file_descriptor);
  EXPECT_FALSE(system.Close(held.Value));
  // The lock went with the handle.
  const TSystemResult<TFileHandle> again = system.Open(path, TOpenMode::ReadNonBlocking);
  ASSERT_TRUE(again.Ok());
  EXPECT_FALSE(system.Lock(again.Value));
  EXPECT_FALSE(system.Close(again.Value));
}

TEST(TWindowsSystemTest, AFileAnotherProgramHoldsOpenIsNotReplacedAndTheMessageSaysWhy) {
  TTempDir dir;
  TWindowsSystem system;
  const std::string path = dir.Write("a.fcs", "old bytes");
  const std::string temp = dir.Write("a.fcs.tmp", "new bytes");
  // Opened as an editor or an instrument's software does: sharing reading only.
  const HANDLE other = CreateFileW(WideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const std::error_code error = system.Replace(temp, path);
  CloseHandle(other);
  EXPECT_EQ(error, std::errc::device_or_resource_busy);
  EXPECT_EQ(SystemMessage("Cannot replace", path, error),
            "Cannot replace " + path + ": another program has the file open; close it there and try again");
  EXPECT_EQ(ReadFileBytes(path), "old bytes");
  EXPECT_EQ(ReadFileBytes(temp), "new bytes");
}

TEST(TWindowsSystemTest, TheLockKeepsOutAnotherLockButNoReader) {
  TTempDir dir;
  TWindowsSystem system;
  const std::string path = dir.Write("a.fcs", "bytes anyone may read");
  const TSystemResult<TFileHandle> first = system.Open(path, TOpenMode::ReadNonBlocking);
  const TSystemResult<TFileHandle> second = system.Open(path, TOpenMode::ReadNonBlocking);
  ASSERT_TRUE(first.Ok() && second.Ok());
  ASSERT_FALSE(system.Lock(first.Value));
  EXPECT_EQ(system.Lock(second.Value), std::errc::operation_would_block);
  std::string bytes(5, '\0');
  const TSystemResult<int64_t> got = system.ReadAt(second.Value, 0, std::as_writable_bytes(std::span(bytes)));
  EXPECT_TRUE(got.Ok());
  EXPECT_EQ(bytes, "bytes");
  EXPECT_EQ(ReadFileBytes(path), "bytes anyone may read");
  EXPECT_FALSE(system.Close(first.Value));
  EXPECT_FALSE(system.Close(second.Value));
}

TEST(TWindowsSystemTest, IdentityIsTheSameFileThroughEveryNameAndPermissionsMapToReadOnly) {
  TTempDir dir;
  TWindowsSystem system;
  const std::string path = dir.Write("a.fcs", "bytes");
  const std::string other = dir.Write("b.fcs", "bytes");
  const std::string second = (dir.Path() / "second-name.fcs").string();
  ASSERT_FALSE(system.Link(path, second));
  const TSystemResult<TFileInfo> info = system.InfoAt(path, true);
  ASSERT_TRUE(info.Ok());
  EXPECT_EQ(info.Value.Kind, TFileKind::Regular);
  EXPECT_EQ(info.Value.Size, 5);
  EXPECT_TRUE(info.Value.IsSameFileAs(system.InfoAt(second, true).Value));
  EXPECT_FALSE(info.Value.IsSameFileAs(system.InfoAt(other, true).Value));
  EXPECT_EQ(system.InfoAt(dir.Path().string(), true).Value.Kind, TFileKind::Folder);

  const TSystemResult<TFileHandle> opened = system.Open(other, TOpenMode::ReadNonBlocking);
  ASSERT_TRUE(opened.Ok());
  ASSERT_FALSE(system.SetPermissions(opened.Value, 0444));
  EXPECT_EQ(system.Info(opened.Value).Value.PermissionBits, 0444U);
  EXPECT_EQ(system.CheckWritable(other), std::errc::permission_denied);
  ASSERT_FALSE(system.SetPermissions(opened.Value, 0644));
  EXPECT_EQ(system.Info(opened.Value).Value.PermissionBits, 0666U);
  EXPECT_FALSE(system.CheckWritable(other));
  EXPECT_FALSE(system.Close(opened.Value));
}

// A device is no file: the system says so of it, as POSIX does of /dev/null, rather than
// fail to tell, so that a caller can say what it was given.
TEST(TWindowsSystemTest, ADeviceIsOfAnotherKindThanAFileAndNoOtherFileItself) {
  TTempDir dir;
  TWindowsSystem system;
  const std::string path = dir.Write("a.fcs", "bytes");
  for (const char* device : {"NUL", "nul"}) {
    SCOPED_TRACE(device);
    const TSystemResult<TFileInfo> info = system.InfoAt(device, true);
    ASSERT_TRUE(info.Ok()) << info.Error.message();
    EXPECT_EQ(info.Value.Kind, TFileKind::Other);
    EXPECT_FALSE(info.Value.IsSameFileAs(system.InfoAt(path, true).Value));
    EXPECT_FALSE(info.Value.IsSameFileAs(system.InfoAt(device, true).Value)) << "its identity is unknown";
  }
}

// The access list a path's file holds, as SDDL; "<...>" when it cannot be read.
std::string AccessListOf(const std::string& path) {
  const HANDLE native = CreateFileW(WindowsPath(path).c_str(), READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (native == INVALID_HANDLE_VALUE) return "<cannot open: " + std::to_string(GetLastError()) + ">";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetSecurityInfo(native, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                     nullptr, &descriptor);
  CloseHandle(native);
  if (read != ERROR_SUCCESS) return "<cannot read: " + std::to_string(read) + ">";
  wchar_t* text = nullptr;
  const BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                              DACL_SECURITY_INFORMATION, &text, nullptr);
  LocalFree(descriptor);
  if (!converted) return "<cannot convert: " + std::to_string(GetLastError()) + ">";
  const std::string sddl = Utf8Of(text);
  LocalFree(text);
  return sddl;
}

// The SID of the user this test runs as, as SDDL writes it.
std::string UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "<no token>";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> user(size);
  std::string text = "<no user>";
  wchar_t* sid = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    text = Utf8Of(sid);
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// Wine keeps a file's access as Unix permission bits, not as the list it was given.
bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A file of secrets gets an access list of its own from its creation: protected, so that
// nothing the folder grants others is passed on, and one entry, everything for the user who
// made it. It is then written and read as any new file, and is never made over another.
TEST(TWindowsSystemTest, AFileCreatedOwnerOnlyGrantsItsCreatorAlone) {
  TTempDir dir;
  TWindowsSystem system;
  const std::string path = (dir.Path() / "key.csv").string();
  const TSystemResult<TFileHandle> created = system.Open(path, TOpenMode::CreateOwnerOnly);
  ASSERT_TRUE(created.Ok()) << created.Error.message();
  ASSERT_FALSE(system.WriteAt(created.Value, 0, Bytes("secret")));
  ASSERT_FALSE(system.SetPermissions(created.Value, 0600));
  ASSERT_FALSE(system.Close(created.Value));
  EXPECT_EQ(ReadThrough(system, path), "secret");
  EXPECT_EQ(system.Open(path, TOpenMode::CreateOwnerOnly).Error, std::errc::file_exists);
  EXPECT_EQ(ReadThrough(system, path), "secret");

  const std::string plain = (dir.Path() / "plain.csv").string();
  Create(system, plain, "plain");
  if (!RunsUnderWine()) {
    EXPECT_EQ(AccessListOf(path), "D:P(A;;FA;;;" + UserSid() + ")");
    EXPECT_THAT(AccessListOf(plain), Not(StartsWith("D:P")));
    return;
  }
  // Wine turns the list into Unix permission bits and back: what it keeps of it is that
  // Everyone ("WD"), whom the folder's list grants reading (the plain file shows it), gets
  // nothing, and the user everything. The Unix group gets the user's bits there too, a
  // limit of Wine's mapping.
  EXPECT_THAT(AccessListOf(plain), HasSubstr(";;;WD)"));
  EXPECT_THAT(AccessListOf(path), Not(HasSubstr(";;;WD)")));
  EXPECT_THAT(AccessListOf(path), HasSubstr("(A;;FA;;;" + UserSid() + ")"));
}

TEST(TWindowsSystemTest, ASaveThroughItRenamesAndKeepsTheEvents) {
  TTempDir dir;
  const std::string path = dir.Write("a.fcs", testsupport::MinimalDataset(3, 4).Data(testsupport::Pattern(24)).Build());
  const std::string before = ReadFileBytes(path);
  TWindowsSystem system;
  TSaveOptions options;
  options.System = &system;
  options.Fingerprint = true;
  const TSaveResult saved = SaveNames(path, [](TDataSet& dataSet) { dataSet.SetParShortName(0, "CD3"); }, options);
  ASSERT_EQ(saved.Outcome, TSaveOutcome::Saved);
  const TFCStream stream(path);
  ASSERT_EQ(stream.Count(), 1);
  EXPECT_EQ(stream.DataSets[0]->GetParShortName(0), "CD3");
  EXPECT_EQ(ReadFileBytes(path).substr(ReadFileBytes(path).size() - 24), before.substr(before.size() - 24));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

}  // namespace
