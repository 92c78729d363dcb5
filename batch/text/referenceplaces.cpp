#include "batch/text/referenceplaces.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/text/lines.h"
#include "fcs/os/places.h"
#include "fcs/os/utf8path.h"
#include "numeric/common.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kLargestPlacesFile = int64_t{1} << 20;

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t bar = line.find('|', start);
    fields.emplace_back(Trim(line.substr(start, bar == std::string_view::npos ? line.npos : bar - start)));
    if (bar == std::string_view::npos) return fields;
    start = bar + 1;
  }
}

std::vector<std::string> PathOf(std::string_view text) {
  std::vector<std::string> path;
  size_t start = 0;
  for (;;) {
    const size_t slash = text.find('/', start);
    path.emplace_back(Trim(text.substr(start, slash == std::string_view::npos ? text.npos : slash - start)));
    if (slash == std::string_view::npos) return path;
    start = slash + 1;
  }
}

bool IsName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || static_cast<unsigned char>(c) >= 0x80;
  });
}

struct TParsed {
  std::vector<TReferencePlace> Places;
  std::vector<TCompensationForm> Forms;
};

TReferencePlace ParsePlace(const std::vector<std::string>& fields, int64_t line, const TLineError& fail,
                           const std::string& source) {
  if (fields.size() != 4) fail(line, "a place has four fields, element | attribute | reading | seen in");
  TReferencePlace place;
  place.Path = PathOf(fields[0]);
  const bool anyElement = place.Path.size() == 1 && place.Path[0] == "*";
  if (!anyElement && !std::all_of(place.Path.begin(), place.Path.end(), [](const std::string& n) { return IsName(n); })) {
    fail(line, "\"" + fields[0] + "\" is no element's local name or path of them");
  }
  if (fields[1] == "text") {
    place.Attribute.clear();
  } else if (fields[1].size() > 1 && fields[1][0] == '@' && IsName(std::string_view(fields[1]).substr(1))) {
    place.Attribute = fields[1].substr(1);
  } else {
    fail(line, "\"" + fields[1] + "\" is neither \"@attribute\" nor \"text\"");
  }
  const std::string& reading = fields[2];
  if (reading == "name") {
    place.Reading = TPlaceReading::Name;
  } else if (reading == "label") {
    place.Reading = TPlaceReading::Label;
  } else if (reading.starts_with("stain @") && IsName(std::string_view(reading).substr(7))) {
    place.Reading = TPlaceReading::Stain;
    place.StainOf = reading.substr(7);
  } else if (reading == "spaces") {
    place.Reading = TPlaceReading::Spaces;
  } else if (reading == "keywords") {
    place.Reading = TPlaceReading::Keywords;
  } else if (reading == "quotes") {
    place.Reading = TPlaceReading::Quotes;
  } else {
    fail(line, "the reading \"" + reading + "\" is none of name, label, stain @attribute, spaces, keywords, quotes");
  }
  if ((place.Reading == TPlaceReading::Stain || place.Reading == TPlaceReading::Keywords) && place.Attribute.empty()) {
    fail(line, "a " + reading + " reading is of an attribute, not of text");
  }
  if (fields[3].empty()) fail(line, "a place says where it was seen");
  place.SeenIn = fields[3];
  place.Where = source + " line " + std::to_string(line);
  return place;
}

TCompensationForm ParseForm(const std::vector<std::string>& fields, int64_t line, const TLineError& fail) {
  if (fields.size() != 2) fail(line, "a form has two fields, prefix X suffix | seen in");
  const size_t x = fields[0].find('X');
  if (x == std::string::npos || fields[0].find('X', x + 1) != std::string::npos || fields[0].size() < 2) {
    fail(line, "\"" + fields[0] + "\" is no form: write the channel's place as one X, as in \"Comp-X\"");
  }
  if (fields[1].empty()) fail(line, "a form says where it was seen");
  return {fields[0].substr(0, x), fields[0].substr(x + 1)};
}

TParsed Parse(std::string_view text, const std::string& source) {
  const TLineError fail(source);
  TParsed parsed;
  enum class TSection { None, Places, Forms } section = TSection::None;
  int64_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    if (line == "[places]") {
      section = TSection::Places;
    } else if (line == "[forms]") {
      section = TSection::Forms;
    } else if (line.front() == '[') {
      fail(lineNumber, "unknown section " + std::string(line) + "; the sections are [places] and [forms]");
    } else if (section == TSection::Places) {
      parsed.Places.push_back(ParsePlace(Fields(line), lineNumber, fail, source));
    } else if (section == TSection::Forms) {
      parsed.Forms.push_back(ParseForm(Fields(line), lineNumber, fail));
    } else {
      fail(lineNumber, "a line before the first section; open one with [places] or [forms]");
    }
  }
  return parsed;
}

// How closely a place fits: its path's length, "*" least.
size_t Fit(const TReferencePlace& place) { return place.Path.size() == 1 && place.Path[0] == "*" ? 0 : place.Path.size(); }

bool Matches(const TReferencePlace& place, const std::vector<std::string_view>& path) {
  if (Fit(place) == 0) return true;
  if (place.Path.size() > path.size()) return false;
  return std::equal(place.Path.rbegin(), place.Path.rend(), path.rbegin());
}

}  // namespace

void TReferencePlaces::Add(std::string_view text, const std::string& source) {
  TParsed parsed = Parse(text, source);
  for (size_t p = 0; p < parsed.Places.size(); ++p) {
    const TReferencePlace& place = parsed.Places[p];
    const auto same = [&](const TReferencePlace& other) {
      return other.Path == place.Path && other.Attribute == place.Attribute;
    };
    const auto earlier = std::find_if(places_.begin(), places_.end(), same);
    const auto inFile = std::find_if(parsed.Places.begin(), parsed.Places.begin() + static_cast<std::ptrdiff_t>(p), same);
    if (earlier != places_.end() || inFile != parsed.Places.begin() + static_cast<std::ptrdiff_t>(p)) {
      const std::string first = earlier != places_.end() ? earlier->Where : inFile->Where;
      throw EBatchError(place.Where + ": the place is listed already, on " + first);
    }
  }
  places_.insert(places_.end(), parsed.Places.begin(), parsed.Places.end());
  for (TCompensationForm& form : parsed.Forms) {
    if (std::find(forms_.begin(), forms_.end(), form) == forms_.end()) forms_.push_back(std::move(form));
  }
  sources_.push_back(source);
}

void TReferencePlaces::AddFile(const std::string& path) { Add(ReadTextFile(path, kLargestPlacesFile), path); }

const TReferencePlace* TReferencePlaces::Find(const std::vector<std::string_view>& path,
                                              std::string_view attribute) const {
  const TReferencePlace* best = nullptr;
  for (const TReferencePlace& place : places_) {
    if (place.Attribute != attribute || !Matches(place, path)) continue;
    if (!best || Fit(place) > Fit(*best)) best = &place;
  }
  return best;
}

bool TReferencePlaces::HasTextPlace(std::string_view localName) const {
  return std::any_of(places_.begin(), places_.end(), [&](const TReferencePlace& place) {
    return place.Attribute.empty() && !place.Path.empty() && place.Path.back() == localName;
  });
}

bool TReferencePlaces::MayChange(std::string_view localName, std::string_view attribute) const {
  return std::any_of(places_.begin(), places_.end(), [&](const TReferencePlace& place) {
    return place.Reading != TPlaceReading::Quotes && place.Attribute == attribute &&
           (Fit(place) == 0 || place.Path.back() == localName);
  });
}

std::string ShippedReferencePlacesFile() {
  const std::string shipped = ShippedDataFolder();
  if (shipped.empty()) return {};
  const fs::path relative = fs::path("workspace") / "references.txt";
  const fs::path beside = PathFromUtf8(shipped) / relative;
  // A test program of the build tree runs one folder deeper than the programs.
  const fs::path deeper =
      PathFromUtf8(shipped).parent_path().parent_path().parent_path() / "share" / "tolvink" / relative;
  std::error_code error;
  if (!fs::is_regular_file(beside, error) && fs::is_regular_file(deeper, error)) return Utf8FromPath(deeper);
  return Utf8FromPath(beside);
}

std::string UserReferencePlacesFile() {
  const TUserFolder config = UserConfigFolder();
  if (config.Path.empty()) return {};
  return Utf8FromPath(PathFromUtf8(config.Path) / "tolvink" / "workspace-references.txt");
}

const TReferencePlaces& DefaultReferencePlaces() {
  static std::mutex mutex;
  static std::optional<TReferencePlaces> loaded;
  const std::lock_guard<std::mutex> lock(mutex);
  if (loaded) return *loaded;
  const std::string shipped = ShippedReferencePlacesFile();
  std::error_code error;
  if (shipped.empty() || !fs::is_regular_file(PathFromUtf8(shipped), error)) {
    throw EBatchError("Cannot read workspaces: the list of the places they name channels in (" +
                      (shipped.empty() ? std::string("share/tolvink/workspace/references.txt") : shipped) +
                      ") is missing; reinstall Tolvink");
  }
  TReferencePlaces places;
  places.AddFile(shipped);
  const std::string user = UserReferencePlacesFile();
  if (!user.empty() && fs::exists(PathFromUtf8(user), error)) places.AddFile(user);
  loaded = std::move(places);
  return *loaded;
}
