// What Windows reads from the shipped files without running them: the icon Explorer, the Start menu
// and the taskbar show, the version block of the file's properties and of Task Manager, and the
// application manifest the loader applies. Read through the system's own resource calls, as the
// shell reads them, from the cross-built program and from the installer scripts/test-windows.sh made.
#include <windows.h>
// Not part of the lean <windows.h> the build asks for.
#include <winver.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "common/files.hpp"

namespace tekura {
namespace {

// A path starting with a slash gets wine's drive for the host's root in front, so "/build/app.exe"
// becomes "Z:/build/app.exe"; other text is converted as it stands.
std::filesystem::path host_path(std::string_view text) {
  return utf8_path(text.starts_with('/') ? "Z:" + std::string(text) : std::string(text));
}

// Unset and empty variables both give nullopt. The value is read as wide text, so characters
// outside the ANSI code page survive, and goes through UTF-8 because host_path takes that.
std::optional<std::filesystem::path> env_path(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  if (!value || !*value) return std::nullopt;
  std::string text = path_text(std::filesystem::path(value));
  return host_path(text);
}

std::string utf8(std::wstring_view text) { return path_text(std::filesystem::path(text)); }

// The file mapped as data: nothing of it runs, and its resources are reachable by the usual calls.
class ResourceFile {
 public:
  // A failed load leaves a null handle, so callers check loaded() before asking for resources:
  // FindResourceW with a null module would search the running test program itself.
  explicit ResourceFile(const std::filesystem::path& path)
      : module_(::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ResourceFile() {
    if (module_) ::FreeLibrary(module_);
  }
  // A copy would own the same module handle, and the two destructors would free it twice.
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;

  bool loaded() const { return module_ != nullptr; }

  // The view points into the mapped module and copies nothing, so it must not be used after this
  // ResourceFile is destroyed. A resource that is not there gives nullopt.
  std::optional<std::string_view> bytes(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = ::FindResourceW(module_, name, type);
    if (!found) return std::nullopt;
    HGLOBAL data = ::LoadResource(module_, found);
    if (!data) return std::nullopt;
    return std::string_view(static_cast<const char*>(::LockResource(data)), ::SizeofResource(module_, found));
  }

  // The group the shell shows: the first one in the file's resource order.
  std::optional<std::string_view> first_icon_group() const {
    // Stopping the enumeration early makes EnumResourceNamesW return FALSE even when a group was
    // found, so success is judged by this pointer and not by the call's result.
    LPWSTR first = nullptr;
    ::EnumResourceNamesW(
        module_, RT_GROUP_ICON,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
          *reinterpret_cast<LPWSTR*>(found) = name;  // a number: names would need a copy
          return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&first));
    if (!first || !IS_INTRESOURCE(first)) return std::nullopt;
    return bytes(RT_GROUP_ICON, first);
  }

 private:
  HMODULE module_;
};

// The icon group's layout (GRPICONDIR), as the shell reads it from RT_GROUP_ICON.
#pragma pack(push, 2)
struct IconGroupHeader {
  WORD reserved, type, count;
};
// With the 2-byte packing an entry takes 14 bytes, as in the file. Natural alignment would pad it
// to 16, and each entry after the first would be read from the wrong offset.
struct IconGroupEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)
static_assert(sizeof(IconGroupHeader) == 6 && sizeof(IconGroupEntry) == 14);

// Holds the raw version resource. The queries return pointers into this buffer, so what fixed()
// gives is valid only while the block lives and its data is unchanged.
struct VersionBlock {
  std::vector<char> data;
  // Failures come back as marker texts instead of an empty string, so a failed comparison in a
  // test shows which lookup went wrong.
  std::string text(const std::wstring& key) const {
    // The first translation the file names decides where its strings are.
    struct Translation {
      WORD language, code_page;
    }* translation = nullptr;
    UINT size = 0;
    auto* block = const_cast<char*>(data.data());
    if (!::VerQueryValueW(block, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size) ||
        size < sizeof(Translation))
      return "<no translation>";
    // Four digits with leading zeros, highest first, because the key joins language and code page
    // at fixed width: 0x0409 and 0x04B0 give "040904b0".
    auto hex4 = [](WORD n) {
      std::wstring digits;
      for (int shift = 12; shift >= 0; shift -= 4) digits += L"0123456789abcdef"[(n >> shift) & 0xF];
      return digits;
    };
    std::wstring path = L"\\StringFileInfo\\" + hex4(translation->language) + hex4(translation->code_page) + L"\\" + key;
    wchar_t* value = nullptr;
    if (!::VerQueryValueW(block, path.c_str(), reinterpret_cast<void**>(&value), &size) || !value) return "<missing>";
    // For strings the size counts characters with the closing null, so "1.2.6" comes with 6 and
    // the view takes 5. The test for 0 keeps the subtraction from wrapping round.
    return utf8(std::wstring_view(value, size > 0 ? size - 1 : 0));
  }
  const VS_FIXEDFILEINFO* fixed() const {
    VS_FIXEDFILEINFO* info = nullptr;
    UINT size = 0;
    if (!::VerQueryValueW(const_cast<char*>(data.data()), L"\\", reinterpret_cast<void**>(&info), &size) ||
        size < sizeof(VS_FIXEDFILEINFO))
      return nullptr;
    return info;
  }
};

// Asks for the size first, then fills a buffer of that size. A file without a version resource and
// one that cannot be read both give nullopt.
std::optional<VersionBlock> version_block(const std::filesystem::path& file) {
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  VersionBlock block{std::vector<char>(size)};
  if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data.data())) return std::nullopt;
  return block;
}

// The version the build knows ("1.2.6"), as the four numbers of the fixed block.
std::vector<unsigned> version_numbers() {
  std::vector<unsigned> numbers;
  std::string text(build::app_version);
  size_t start = 0;
  // For "1.2.6" the dots at 1 and 3 give 1 and 2. Then find returns npos, substr clips the
  // oversized length to the end of the text, 6 is added and the loop stops. The resize afterwards
  // makes it {1, 2, 6, 0}.
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    numbers.push_back(static_cast<unsigned>(std::stoul(text.substr(start, dot - start))));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  numbers.resize(4, 0);
  return numbers;
}

// One parameter of the suite. An empty path means the file was not supplied, and its tests are
// skipped; the manifest texts must each occur in the file's manifest.
struct ShippedFile {
  const char* what;
  std::optional<std::filesystem::path> path;
  std::string description;
  std::vector<std::string> manifest_says;
};

// GoogleTest finds this overload by argument type and prints the short name in its messages
// instead of a dump of the struct.
void PrintTo(const ShippedFile& file, std::ostream* out) { *out << file.what; }

std::vector<ShippedFile> shipped_files() {
  return {
      {"program", host_path(TEKURA_PROGRAM_EXE), "Agente de impresión Tekura Printer",
       {"level=\"asInvoker\"", ">PerMonitorV2<", ">true</dpiAware>",
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",    // Windows 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",    // 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",    // 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}},  // 10 and 11
      {"installer", env_path(L"TEKURA_WINE_SETUP"), "Instalador de Tekura Printer", {"level=\"asInvoker\""}},
  };
}

class ShippedFileResources : public testing::TestWithParam<ShippedFile> {
 protected:
  // A skip or a fatal failure here keeps the test body from running, which is why the bodies
  // dereference the path without checking it. A variable naming a file that does not exist fails
  // instead of being skipped.
  void SetUp() override {
    if (!GetParam().path) GTEST_SKIP() << "needs the installer that scripts/test-windows.sh builds (TEKURA_WINE_SETUP)";
    ASSERT_TRUE(std::filesystem::exists(*GetParam().path)) << path_text(*GetParam().path);
  }
};

TEST_P(ShippedFileResources, IconInEverySizeTheShellAsksFor) {
  ResourceFile file(*GetParam().path);
  ASSERT_TRUE(file.loaded());
  auto group = file.first_icon_group();
  ASSERT_TRUE(group) << "no icon group";
  ASSERT_GE(group->size(), sizeof(IconGroupHeader));
  IconGroupHeader header;
  std::memcpy(&header, group->data(), sizeof header);
  ASSERT_EQ(header.type, 1) << "not an icon group";
  // The count comes from the file, so the size it implies is checked before the entries are read:
  // six entries need 6 + 6 * 14 = 90 bytes.
  ASSERT_GE(group->size(), sizeof header + header.count * sizeof(IconGroupEntry));

  std::set<int> sizes;
  for (WORD i = 0; i < header.count; ++i) {
    IconGroupEntry entry;
    std::memcpy(&entry, group->data() + sizeof header + i * sizeof entry, sizeof entry);
    // The width and height fields are one byte each and cannot hold 256, which the format writes
    // as 0.
    int width = entry.width == 0 ? 256 : entry.width;
    int height = entry.height == 0 ? 256 : entry.height;
    EXPECT_EQ(width, height);
    sizes.insert(width);
    // Each picture is there, whole, with its transparency, and Windows can make an icon of it.
    auto image = file.bytes(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_TRUE(image) << "no picture " << entry.id << " for " << width << " px";
    EXPECT_EQ(image->size(), entry.bytes) << width << " px";
    EXPECT_EQ(entry.bit_count, 32) << width << " px: the logo's soft edges need the alpha channel";
    HICON icon = ::CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(image->data())),
                                            static_cast<DWORD>(image->size()), TRUE, 0x00030000, width, height,
                                            LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr) << width << " px";
    if (icon) ::DestroyIcon(icon);
  }
  // The sets must match exactly, so an extra size fails as well as a missing one. Two entries of
  // one size count once.
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));
}

TEST_P(ShippedFileResources, VersionBlockNamesTheProductAndTheBuildsVersion) {
  auto block = version_block(*GetParam().path);
  ASSERT_TRUE(block) << "no version resource";
  EXPECT_EQ(block->text(L"ProductName"), "Tekura Printer");
  EXPECT_EQ(block->text(L"CompanyName"), "Tekura");
  EXPECT_EQ(block->text(L"FileDescription"), GetParam().description);
  EXPECT_EQ(block->text(L"FileVersion"), build::app_version);
  EXPECT_EQ(block->text(L"ProductVersion"), build::app_version);

  const VS_FIXEDFILEINFO* fixed = block->fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  auto v = version_numbers();
  auto pair = [](unsigned high, unsigned low) { return static_cast<DWORD>(high << 16 | low); };
  EXPECT_EQ(fixed->dwFileVersionMS, pair(v[0], v[1]));
  EXPECT_EQ(fixed->dwFileVersionLS, pair(v[2], v[3]));
  EXPECT_EQ(fixed->dwProductVersionMS, pair(v[0], v[1]));
  EXPECT_EQ(fixed->dwProductVersionLS, pair(v[2], v[3]));
}

TEST_P(ShippedFileResources, ManifestRunsAsTheUserWhoStartedIt) {
  ResourceFile file(*GetParam().path);
  ASSERT_TRUE(file.loaded());
  auto manifest = file.bytes(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
  ASSERT_TRUE(manifest) << "no application manifest";
  // The manifest is searched as plain text and not parsed, so quotes and spacing must match the
  // expected strings exactly.
  for (const auto& says : GetParam().manifest_says) EXPECT_NE(manifest->find(says), std::string_view::npos) << says;
  EXPECT_EQ(manifest->find("requireAdministrator"), std::string_view::npos);
}

// The name becomes the end of each test's name, as in "/program", so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Windows, ShippedFileResources, testing::ValuesIn(shipped_files()),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tekura
