#include "tests/support/fcsbuilder.h"

#include "fcs/fcs.h"
#include "fcs/os/utf8path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testsupport {

namespace {

std::string Field(int64_t value, bool rightAligned) {
  std::string text = std::to_string(value);
  if (text.size() >= 8) return text.substr(0, 8);
  const std::string pad(8 - text.size(), ' ');
  return rightAligned ? pad + text : text + pad;
}

std::string Padded(int64_t value, size_t width) {
  std::string text = std::to_string(value);
  return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

}  // namespace

TFcsBuilder& TFcsBuilder::Version(std::string magicAndVersion) {
  magic_ = std::move(magicAndVersion);
  return *this;
}
TFcsBuilder& TFcsBuilder::Delimiter(char delimiter) {
  delimiter_ = delimiter;
  return *this;
}
TFcsBuilder& TFcsBuilder::Key(std::string key, std::string value) {
  keys_.emplace_back(std::move(key), std::move(value));
  return *this;
}
TFcsBuilder& TFcsBuilder::Set(const std::string& key, std::string value) {
  for (auto& [existing, text] : keys_) {
    if (existing == key) {
      text = std::move(value);
      return *this;
    }
  }
  return Key(key, std::move(value));
}
TFcsBuilder& TFcsBuilder::RawText(std::string text) {
  rawText_ = std::move(text);
  return *this;
}
TFcsBuilder& TFcsBuilder::Data(std::string bytes) {
  data_ = std::move(bytes);
  return *this;
}
TFcsBuilder& TFcsBuilder::Analysis(std::string bytes) {
  analysis_ = std::move(bytes);
  return *this;
}
TFcsBuilder& TFcsBuilder::TextStart(int64_t offset) {
  textStart_ = offset;
  return *this;
}
TFcsBuilder& TFcsBuilder::AnalysisBeforeData() {
  analysisFirst_ = true;
  return *this;
}
TFcsBuilder& TFcsBuilder::RightAligned() {
  rightAligned_ = true;
  return *this;
}
TFcsBuilder& TFcsBuilder::HeaderField(int field, std::string eightCharacters) {
  fieldOverrides_.emplace_back(field, std::move(eightCharacters));
  return *this;
}
TFcsBuilder& TFcsBuilder::DataKeywords() {
  dataKeywords_ = true;
  return *this;
}
TFcsBuilder& TFcsBuilder::SText(std::string bytes) {
  sText_ = std::move(bytes);
  return *this;
}

std::string TFcsBuilder::Build(std::optional<int64_t> nextData) const {
  const auto item = [&](const std::string& text) {
    std::string out;
    for (const char c : text) {
      out += c;
      if (c == delimiter_) out += c;
    }
    return out;
  };
  // Offsets inside the keywords depend on the TEXT length, which depends on them; a fixed
  // width breaks the circle.
  const auto text = [&](int64_t beginData, int64_t endData, int64_t beginSText, int64_t endSText) {
    if (rawText_) return *rawText_;
    std::string out(1, delimiter_);
    for (const auto& [key, value] : keys_) out += item(key) + delimiter_ + item(value) + delimiter_;
    if (dataKeywords_) {
      out += "$BEGINDATA" + std::string(1, delimiter_) + Padded(beginData, 12) + delimiter_;
      out += "$ENDDATA" + std::string(1, delimiter_) + Padded(endData, 12) + delimiter_;
    }
    if (sText_) {
      out += "$BEGINSTEXT" + std::string(1, delimiter_) + Padded(beginSText, 12) + delimiter_;
      out += "$ENDSTEXT" + std::string(1, delimiter_) + Padded(endSText, 12) + delimiter_;
    }
    if (nextData) out += "$NEXTDATA" + std::string(1, delimiter_) + Padded(*nextData, 8) + delimiter_;
    return out;
  };
  const int64_t textLength = static_cast<int64_t>(text(0, 0, 0, 0).size());
  const int64_t textEnd = textStart_ + textLength - 1;
  int64_t cursor = textEnd + 1;
  int64_t analysisStart = 0;
  int64_t analysisEnd = 0;
  if (analysisFirst_ && !analysis_.empty()) {
    analysisStart = cursor;
    analysisEnd = cursor + static_cast<int64_t>(analysis_.size()) - 1;
    cursor = analysisEnd + 1;
  }
  const int64_t dataStart = data_.empty() ? 0 : cursor;
  const int64_t dataEnd = data_.empty() ? 0 : cursor + static_cast<int64_t>(data_.size()) - 1;
  cursor += static_cast<int64_t>(data_.size());
  if (!analysisFirst_ && !analysis_.empty()) {
    analysisStart = cursor;
    analysisEnd = cursor + static_cast<int64_t>(analysis_.size()) - 1;
  }

  std::string header = magic_;
  header.resize(10, ' ');
  std::string fields[6] = {Field(textStart_, rightAligned_),   Field(textEnd, rightAligned_),
                           Field(dataStart, rightAligned_),    Field(dataEnd, rightAligned_),
                           Field(analysisStart, rightAligned_), Field(analysisEnd, rightAligned_)};
  for (const auto& [field, value] : fieldOverrides_) fields[field] = value;
  for (const std::string& field : fields) header += field;
  header.resize(static_cast<size_t>(textStart_), ' ');

  const int64_t sTextStart = textEnd + 1 + static_cast<int64_t>(data_.size() + analysis_.size());
  const int64_t sTextEnd = sTextStart + static_cast<int64_t>(sText_.value_or("").size()) - 1;
  std::string out = header + text(dataStart, dataEnd, sTextStart, sTextEnd);
  if (analysisFirst_) out += analysis_;
  out += data_;
  if (!analysisFirst_) out += analysis_;
  if (sText_) out += *sText_;
  return out;
}

std::string BuildChain(const std::vector<TFcsBuilder>& datasets) {
  std::string out;
  for (size_t i = 0; i < datasets.size(); ++i) {
    if (i + 1 == datasets.size()) {
      out += datasets[i].Build();
    } else {
      const int64_t size = static_cast<int64_t>(datasets[i].Build(0).size());
      out += datasets[i].Build(size);
    }
  }
  return out;
}

TFcsBuilder MinimalDataset(int parameterCount, int64_t events, char dataType, int bits) {
  TFcsBuilder builder;
  builder.Key("$DATATYPE", std::string(1, dataType))
      .Key("$MODE", "L")
      .Key("$BYTEORD", "1,2,3,4")
      .Key("$PAR", std::to_string(parameterCount))
      .Key("$TOT", std::to_string(events));
  for (int n = 1; n <= parameterCount; ++n) {
    builder.Key("$P" + std::to_string(n) + "B", std::to_string(bits))
        .Key("$P" + std::to_string(n) + "N", "P" + std::to_string(n))
        .Key("$P" + std::to_string(n) + "R", "1024");
  }
  return builder;
}

TFcsBuilder NamedDataset(const std::vector<TPanelParameter>& names, int64_t events) {
  TFcsBuilder builder = MinimalDataset(static_cast<int>(names.size()), events);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string parNumber = std::to_string(i + 1);
    builder.Set("$P" + parNumber + "N", names[i].ShortName);
    if (!names[i].LongName.empty()) builder.Key("$P" + parNumber + "S", names[i].LongName);
  }
  return builder.Data(Pattern(names.size() * static_cast<size_t>(events) * 2));
}

TTempDir::TTempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("tolvink-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // A test may have taken the write bit away; give it back so everything can go.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string PackBits(const std::vector<std::pair<uint64_t, int>>& fields) {
  std::string out;
  int filled = 8;
  for (const auto& [value, width] : fields) {
    for (int bit = width - 1; bit >= 0; --bit) {
      if (filled == 8) {
        out += '\0';
        filled = 0;
      }
      if ((value >> bit) & 1U) out.back() = static_cast<char>(out.back() | (0x80 >> filled));
      ++filled;
    }
  }
  return out;
}

std::string TTempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = Utf8FromPath(path_ / PathFromUtf8(name));
  std::ofstream file(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(PathFromUtf8(path), std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

#ifdef _WIN32
// Windows makes a file sparse only when asked to (FSCTL_SET_SPARSE), and no test here needs it:
// the pieces at their offsets, zeros between, all of it allocated.
int64_t WriteSparseFile(const std::string& path, const std::vector<std::pair<int64_t, std::string>>& pieces,
                        int64_t size) {
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (const auto& [offset, bytes] : pieces) {
      file.seekp(offset);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (!file) throw std::runtime_error("cannot write " + path);
  }
  std::error_code error;
  std::filesystem::resize_file(path, static_cast<uintmax_t>(size), error);
  if (error) throw std::runtime_error("cannot write " + path);
  return size;
}
#else
int64_t WriteSparseFile(const std::string& path, const std::vector<std::pair<int64_t, std::string>>& pieces,
                        int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  bool written = true;
  for (const auto& [offset, bytes] : pieces) {
    written = written && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                             static_cast<ssize_t>(bytes.size());
  }
  written = written && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  struct stat info {};
  written = written && ::fstat(fd, &info) == 0;
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path);
  return static_cast<int64_t>(info.st_blocks) * 512;
}
#endif

// The environment wins over the folder the build was configured with, so that one build
// can be pointed at a corpus elsewhere.
std::string CorpusDir() {
  const char* fromEnvironment = std::getenv("TOLVINK_CORPUS_DIR");
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : TOLVINK_CORPUS_DIR;
}

std::string CorpusFile(const std::string& name) { return CorpusDir() + "/" + name; }

std::string Pattern(size_t length, int seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
  return bytes;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(static_cast<unsigned char>(v));
  return out;
}

std::string FloatBytes(const std::vector<float>& values) {
  std::string out;
  for (const float value : values) {
    const auto bits = std::bit_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
  return out;
}

bool SpilloverLargerThanDataset(const TPreText& text) {
  std::string table = text.GetValue("$SPILLOVER");
  if (table.empty()) table = text.GetValue("SPILL");
  if (table.empty()) return false;
  try {
    return StrToInt(table.substr(0, table.find(','))) > text.ParCount();
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string PackBits(const std::vector<uint32_t>& values, int width) {
  std::vector<std::pair<uint64_t, int>> fields;
  for (const uint32_t value : values) fields.emplace_back(value, width);
  return PackBits(fields);
}

TFcsBuilder LayoutDataset(char dataType, const std::vector<std::string>& bits, std::optional<int64_t> events,
                          const std::string& byteOrder, char mode) {
  TFcsBuilder builder;
  builder.Key("$DATATYPE", std::string(1, dataType)).Key("$MODE", std::string(1, mode));
  if (!byteOrder.empty()) builder.Key("$BYTEORD", byteOrder);
  builder.Key("$PAR", std::to_string(bits.size()));
  if (events) builder.Key("$TOT", std::to_string(*events));
  for (size_t i = 0; i < bits.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    builder.Key("$P" + n + "B", bits[i]).Key("$P" + n + "N", "P" + n);
  }
  return builder;
}

TFcsBuilder CleanDataset() {
  TFcsBuilder builder = MinimalDataset(2, 3);
  builder.Key("$P1E", "0,0")
      .Key("$P2E", "0,0")
      .Key("$BEGINANALYSIS", "0")
      .Key("$ENDANALYSIS", "0")
      .Key("$BEGINSTEXT", "0")
      .Key("$ENDSTEXT", "0")
      .DataKeywords()
      .Data(Pattern(12));
  return builder;
}

}  // namespace testsupport
