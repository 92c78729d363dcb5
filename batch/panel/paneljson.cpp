#include "batch/panel/paneljson.h"

#include <optional>
#include <vector>

#include "batch/text/json.h"

namespace {

const char* FieldName(TNameField field) { return field == TNameField::Short ? "short" : "long"; }

// A text that is absent where it does not apply, null then rather than "": an empty name
// is a name.
void Texts(TJsonWriter& json, const char* key, const std::vector<std::string>& texts) {
  json.Key(key);
  json.BeginArray();
  for (const std::string& text : texts) json.Text(text);
  json.EndArray();
}

void Indices(TJsonWriter& json, const char* key, const std::vector<size_t>& indices) {
  json.Key(key);
  json.BeginArray();
  for (const size_t index : indices) json.Number(index);
  json.EndArray();
}

void WriteFile(TJsonWriter& json, const TPanelFile& file, const std::optional<size_t>& group) {
  json.BeginObject();
  json.Key("path");
  json.Text(file.Path);
  json.Key("relative");
  json.Text(file.Relative);
  json.Key("group");
  if (group) {
    json.Number(*group);
  } else {
    json.Null();
  }
  json.OptionalText("error", file.Error);
  Texts(json, "messages", file.Messages);
  Texts(json, "also_at", file.AlsoAt);
  json.OptionalText("leftover", file.Leftover);
  json.Key("channels");
  json.BeginArray();
  for (size_t i = 0; i < file.Parameters.size(); ++i) {
    json.BeginObject();
    json.Key("number");
    json.Number(i + 1);
    json.Key("short");
    json.Text(file.Parameters[i].ShortName);
    json.Key("long");
    json.Text(file.Parameters[i].LongName);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

void WriteFix(TJsonWriter& json, const TFix& fix) {
  json.BeginObject();
  json.Key("field");
  json.Text(FieldName(fix.Field));
  json.OptionalText("channel", fix.Channel);
  json.Key("from");
  json.Text(fix.From);
  json.Key("to");
  json.Text(fix.To);
  json.Key("reason");
  json.Text(fix.Reason);
  json.EndObject();
}

void WriteDifference(TJsonWriter& json, const TDifference& difference) {
  json.BeginObject();
  json.Key("kind");
  json.Text(DifferenceKindName(difference.Kind));
  json.Key("field");
  if (difference.Kind == TDifferenceKind::Layout) {
    json.Null();
  } else {
    json.Text(FieldName(difference.Field));
  }
  json.Key("rename_can_fix");
  json.Bool(difference.Kind != TDifferenceKind::Layout);
  json.OptionalText("spelling_key", difference.SpellingKey);
  json.OptionalText("short_name", difference.ShortName);
  json.OptionalText("long_name", difference.LongName);
  json.Key("names");
  json.BeginArray();
  for (size_t n = 0; n < difference.Names.size(); ++n) {
    json.BeginObject();
    json.Key("name");
    json.Text(difference.Names[n]);
    Indices(json, "files", difference.NameFiles[n]);
    json.EndObject();
  }
  json.EndArray();
  json.OptionalText("suggestion", difference.Suggestion);
  json.OptionalText("detail", difference.Detail);
  json.Key("group");
  if (difference.Group) {
    json.Number(*difference.Group);
  } else {
    json.Null();
  }
  Texts(json, "channels", difference.Channels);
  json.Key("fixes");
  json.BeginArray();
  for (const TFix& fix : difference.Fixes) WriteFix(json, fix);
  json.EndArray();
  json.EndObject();
}

}  // namespace

const char* DifferenceKindName(TDifferenceKind kind) {
  switch (kind) {
    case TDifferenceKind::Spelling: return "spelling";
    case TDifferenceKind::Label: return "label";
    case TDifferenceKind::ShortName: return "short_name";
    case TDifferenceKind::Layout: return "layout";
    case TDifferenceKind::Synonym: return "synonym";
    case TDifferenceKind::ReporterSpelling: return "reporter_spelling";
    case TDifferenceKind::MissingLabel: return "missing_label";
    case TDifferenceKind::Pattern: return "pattern";
  }
  return "";
}

std::string PanelJson(const TPanel& panel) {
  std::vector<std::optional<size_t>> groupOf(panel.Files.size());
  for (size_t g = 0; g < panel.Groups.size(); ++g) {
    for (const size_t f : panel.Groups[g].Files) groupOf[f] = g;
  }
  TJsonWriter json;
  json.BeginObject();
  json.Key("format");
  json.Text("tolvink-panel");
  json.Key("version");
  json.Number(kPanelJsonVersion);
  Texts(json, "vocabularies", panel.VocabularyFiles);
  json.Key("groups");
  json.BeginArray();
  for (const TPanelGroup& group : panel.Groups) {
    json.BeginObject();
    Texts(json, "short_names", group.ShortNames);
    Indices(json, "files", group.Files);
    json.EndObject();
  }
  json.EndArray();
  json.Key("files");
  json.BeginArray();
  for (size_t f = 0; f < panel.Files.size(); ++f) WriteFile(json, panel.Files[f], groupOf[f]);
  json.EndArray();
  json.Key("differences");
  json.BeginArray();
  for (const TDifference& difference : panel.Differences) WriteDifference(json, difference);
  json.EndArray();
  json.EndObject();
  return json.Finish();
}
