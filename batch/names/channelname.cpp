#include "batch/names/channelname.h"

#include <optional>

#include "batch/names/spellingkey.h"
#include "numeric/common.h"

namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSeparator(char c) { return c == ' ' || c == '-' || c == '_' || c == '/' || c == ':'; }

struct TIsotope {
  std::string Symbol;
  int32_t Mass = 0;
};

// "Yb176" at the start of text: the symbol, the mass and the characters they take.
std::optional<std::pair<TIsotope, size_t>> SymbolMass(std::string_view text) {
  if (text.empty() || !IsUpper(text[0])) return std::nullopt;
  size_t i = 1;
  if (i < text.size() && IsLower(text[i])) ++i;
  const size_t symbolEnd = i;
  int32_t mass = 0;
  while (i < text.size() && IsDigit(text[i]) && i - symbolEnd < 3) mass = mass * 10 + (text[i++] - '0');
  if (i == symbolEnd) return std::nullopt;
  return std::pair{TIsotope{std::string(text.substr(0, symbolEnd)), mass}, i};
}

// "176Yb" at the start of text.
std::optional<std::pair<TIsotope, size_t>> MassSymbol(std::string_view text) {
  size_t i = 0;
  int32_t mass = 0;
  while (i < text.size() && IsDigit(text[i]) && i < 3) mass = mass * 10 + (text[i++] - '0');
  if (i == 0 || i >= text.size() || !IsUpper(text[i])) return std::nullopt;
  const size_t symbolStart = i++;
  if (i < text.size() && IsLower(text[i])) ++i;
  return std::pair{TIsotope{std::string(text.substr(symbolStart, i - symbolStart)), mass}, i};
}

// The mass reader's suffix ("Di" for the dual-count intensity, "Dd" for its other count)
// when rest is one, or nullopt when rest is anything else.
std::optional<std::string> MassSuffix(std::string_view rest) {
  if (rest.empty() || rest == "Di" || rest == "Dd") return std::string(rest);
  return std::nullopt;
}

class TChannelNameParser {
public:
  TChannelNameParser(const TVocabulary& vocabulary, TChannelName& name) : vocabulary_(vocabulary), name_(name) {}

  void Parse(std::string_view text) {
    text = Enclosure(text);
    text = StripDecoration(text);
    if (!Metal(text)) Flow(text);
  }

private:
  std::string_view Enclosure(std::string_view text) {
    if (text.size() > 2 && text.front() == '<' && text.back() == '>') {
      name_.Brackets = true;
      text = text.substr(1, text.size() - 2);
    }
    for (const std::string_view prefix : {"FJComp-", "Comp-"}) {
      if (text.size() > prefix.size() && text.starts_with(prefix)) {
        name_.Prefix = std::string(prefix);
        text.remove_prefix(prefix.size());
        break;
      }
    }
    return text;
  }

  std::string_view StripDecoration(std::string_view text) {
    size_t best = 0;
    for (const std::string& decoration : vocabulary_.Decorations()) {
      if (decoration.size() > best && text.size() > decoration.size() && text.ends_with(decoration)) {
        best = decoration.size();
      }
    }
    if (best == 0) {
      name_.Undecorated = name_.Text;
      return text;
    }
    size_t start = text.size() - best;
    while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '_')) --start;
    if (start == 0) {
      name_.Undecorated = name_.Text;
      return text;
    }
    name_.Decoration = std::string(text.substr(start));
    // The decoration sits at the end of the text, or just before a closing bracket.
    const size_t at = name_.Text.rfind(name_.Decoration);
    name_.Undecorated = name_.Text.substr(0, at) + name_.Text.substr(at + name_.Decoration.size());
    return text.substr(0, start);
  }

  bool SetMetal(const TIsotope& isotope, TMetalForm form, std::string_view marker, std::string_view suffix) {
    if (!vocabulary_.IsIsotope(isotope.Symbol, isotope.Mass)) return false;
    name_.ReporterKind = TReporterKind::Metal;
    name_.Reporter = isotope.Symbol + std::to_string(isotope.Mass);
    name_.MetalForm = form;
    name_.MassSuffix = std::string(suffix);
    SetMarker(marker);
    return true;
  }

  bool Metal(std::string_view text) {
    // "(Yb176)Dd" and "CD45(Yb176)Di"
    if (const size_t open = text.rfind('('); open != std::string_view::npos) {
      const size_t close = text.find(')', open);
      const auto isotope = SymbolMass(text.substr(open + 1));
      if (close != std::string_view::npos && isotope && open + 1 + isotope->second == close) {
        const auto suffix = MassSuffix(text.substr(close + 1));
        if (suffix) {
          const std::string_view marker = text.substr(0, open);
          name_.ReporterText = std::string(text.substr(open + 1, close - open - 1));
          if (SetMetal(isotope->first, marker.empty() ? TMetalForm::MetalOnly : TMetalForm::MarkerBracket,
                       TrimSeparators(marker), *suffix)) {
            return true;
          }
          name_.ReporterText.clear();
        }
      }
    }
    // "Yb176Di", "Yb176", "Yb176_CD45"
    if (const auto isotope = SymbolMass(text)) {
      if (Metallic(text, *isotope, TMetalForm::MetalOnly, TMetalForm::SymbolFirst)) return true;
    }
    // "176Yb", "176YbDi", "176Yb_CD45"
    if (const auto isotope = MassSymbol(text)) {
      if (Metallic(text, *isotope, TMetalForm::MassFirst, TMetalForm::MassFirst)) return true;
    }
    return false;
  }

  bool Metallic(std::string_view text, const std::pair<TIsotope, size_t>& isotope, TMetalForm alone,
                TMetalForm withMarker) {
    const std::string_view rest = text.substr(isotope.second);
    name_.ReporterText = std::string(text.substr(0, isotope.second));
    if (const auto suffix = MassSuffix(rest)) {
      if (SetMetal(isotope.first, alone, {}, *suffix)) return true;
    } else if (rest.size() > 1 && (rest[0] == '_' || rest[0] == ' ' || rest[0] == '-')) {
      if (SetMetal(isotope.first, withMarker, TrimSeparators(rest.substr(1)), {})) return true;
    }
    name_.ReporterText.clear();
    return false;
  }

  void Flow(std::string_view text) {
    if (text.size() > 2 && text[text.size() - 2] == '-' &&
        (text.back() == 'A' || text.back() == 'H' || text.back() == 'W')) {
      name_.Feature = text.back();
      text.remove_suffix(2);
    }
    if (const auto dye = vocabulary_.Dye(text)) {
      SetDye(text, *dye);
      return;
    }
    // A dye before or after the marker; the longest dye wins ("CD8 PE-Cy7" is PE-Cy7, not Cy7).
    std::string_view bestDye;
    std::string_view marker;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      if (!IsSeparator(text[i])) continue;
      const std::string_view before = text.substr(0, i);
      const std::string_view after = text.substr(i + 1);
      if (after.size() > bestDye.size() && vocabulary_.Dye(after)) {
        bestDye = after;
        marker = before;
      }
      if (before.size() > bestDye.size() && vocabulary_.Dye(before)) {
        bestDye = before;
        marker = after;
      }
    }
    if (!bestDye.empty()) {
      SetDye(bestDye, *vocabulary_.Dye(bestDye));
      SetMarker(TrimSeparators(marker));
      return;
    }
    SetMarker(text);
  }

  void SetDye(std::string_view written, const std::string& preferred) {
    name_.ReporterKind = TReporterKind::Dye;
    name_.ReporterText = std::string(written);
    name_.Reporter = preferred;
  }

  void SetMarker(std::string_view marker) {
    name_.Marker = std::string(marker);
    if (marker.empty()) return;
    name_.KnownMarker = vocabulary_.HasMarker(marker);
    name_.MarkerKey = SpellingKey(vocabulary_.Marker(marker));
  }

  static std::string_view TrimSeparators(std::string_view text) {
    while (!text.empty() && IsSeparator(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSeparator(text.back())) text.remove_suffix(1);
    return text;
  }

  const TVocabulary& vocabulary_;
  TChannelName& name_;
};

}  // namespace

std::string TChannelName::Identity() const {
  if (!HasReporter() && !KnownMarker) return {};
  // '\x1f' (the unit separator) is in no name a user types, so the parts cannot run together.
  std::string identity = Prefix + '\x1f' + (Brackets ? "<>" : "") + '\x1f' + Reporter + '\x1f' + MarkerKey + '\x1f';
  if (Feature != 0) identity += Feature;
  return identity;
}

TChannelName ParseChannelName(std::string_view name, const TVocabulary& vocabulary) {
  TChannelName parsed;
  parsed.Text = std::string(name);
  TChannelNameParser(vocabulary, parsed).Parse(name);
  return parsed;
}
