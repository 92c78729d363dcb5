/*
 * Works out what de-identifying a study will change, as a plan of edits, new names, findings and
 * reasons to stop. A first pass applies the profile to every keyword, then to file and folder
 * names, then to the workspaces, and gathers each value taken out in plan_.Removed. A second pass,
 * MeetRemovedAgain, looks for those values wherever else they stand and replaces them by
 * pseudonyms or records a stop. The order is fixed: workspaces refer to the copies' names, and the
 * second pass needs the full list of removed values. Entries in plan_.Files and plan_.Workspaces
 * keep the order of the input, and indexes are used across them.
 */
#include "batch/deid/deidplan.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "batch/deid/fileplaces.h"
#include "batch/deid/valuefinder.h"
#include "batch/deid/workspacefields.h"
#include "batch/text/errors.h"
#include "batch/workspace/workspace.h"
#include "batch/workspace/workspacematch.h"
#include "fcs/model/pretext.h"
#include "numeric/common.h"

namespace {

// Past tense for the report lines, which put it after the place: "keyword X removed".
std::string Done(TDeidAction action) {
  switch (action) {
    case TDeidAction::Remove: return "removed";
    case TDeidAction::Blank: return "blanked";
    case TDeidAction::Pseudonym: return "replaced by a pseudonym";
    case TDeidAction::Year: return "reduced to its year";
    case TDeidAction::Shift: return "moved by the study's date offset";
    case TDeidAction::Keep: return "kept";
  }
  return "kept";
}

// What the rules make of one value: the new value (nullopt: its keyword goes), the rules
// that changed it, and the stretches of the old value no byte written may hold.
struct TValueOutcome {
  std::optional<std::string> Value;
  std::vector<const TDeidRule*> Rules;
  std::vector<std::string> Removed;
  // Decided by the rules and not by comparing values: a rule is listed only when its action made a
  // difference.
  bool Changed() const { return !Rules.empty(); }
};

// A percent-encoded relative URI of a name below the output folder, for a DataSet uri.
std::string RelativeUri(std::string_view name) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string uri;
  for (const char c : name) {
    // Unsigned, because shifting a negative char would give a wrong index into kHex for bytes of
    // 128 and more.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    // The slash stays as it is so that folders remain folders. A name "day 1/a.fcs" becomes
    // "day%201/a.fcs", and a UTF-8 letter becomes one escape for each of its bytes.
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    }
  }
  return uri;
}

std::string Extension(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  // A dot in a folder name does not count, nor one that ends the name: "run.2/study" and "study."
  // both have no extension, "run.2/study.wsp" has ".wsp".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) || dot + 1 == name.size()) {
    return "";
  }
  return std::string(name.substr(dot));
}

// The width is a minimum: 7 with width 4 gives "sample-0007.fcs", and 12345 is written in full, so
// numbers stay distinct.
std::string NeutralName(const char* stem, size_t number, int width, std::string_view extension) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*zu", width, number);
  return std::string(stem) + digits + std::string(extension);
}

// Holds the state of one planning run. Findings, stops and removed values build up in plan_ while
// the methods run, so an instance serves for one call of Plan, which moves plan_ out at the end.
class TPlanner {
public:
  // The profile, the options and the system are kept by reference and must outlive the planner;
  // the secrets are moved into the plan and used from there.
  TPlanner(const TDeidProfile& profile, const TDeidOptions& options, TPseudonyms secrets, TSystem& system)
      : profile_(profile), options_(options), system_(system) {
    plan_.Secrets = std::move(secrets);
  }

  TDeidPlan Plan(const std::vector<TFoundFile>& files, const std::vector<std::string>& workspaces) {
    std::vector<std::optional<TFilePlaces>> places;
    // One entry for each file, empty when it could not be read, so that places, files and
    // plan_.Files share their indexes.
    for (const TFoundFile& file : files) places.push_back(ReadFile(file));
    // Must come before the workspaces are read: their sample paths are rewritten to the names
    // given here.
    NameFiles(files);
    std::vector<std::optional<TWorkspace>> read;
    std::vector<std::vector<TWorkspaceField>> fields;
    for (size_t w = 0; w < workspaces.size(); ++w) {
      read.push_back(std::nullopt);
      fields.emplace_back();
      ReadWorkspaceOf(workspaces[w], w, files, read.back(), fields.back());
    }
    // Runs last, when every file, name and workspace has added what it removed; a value removed in
    // the last workspace is thus also found in the first file.
    MeetRemovedAgain(places, read, fields);
    return std::move(plan_);
  }

private:
  // Without a rule, the finding is a value removed elsewhere and met again. A dataSet of -1 means
  // the place lies in no data set, such as a file name or a workspace.
  void Find(const std::string& file, int32_t dataSet, std::string place, const TDeidRule* rule, bool stops) {
    TDeidFinding finding;
    finding.File = file;
    finding.DataSet = dataSet;
    finding.Place = std::move(place);
    finding.Rule = rule != nullptr ? rule->Describe() : kMetAgain;
    finding.Action = rule != nullptr ? rule->Action : TDeidAction::Pseudonym;
    finding.Stops = stops;
    plan_.Findings.push_back(std::move(finding));
  }

  void Stop(const std::string& file, const std::string& why) { plan_.Stops.push_back(file + ": " + why); }

  // Blanks around the value are cut so that it is also found where it stands without them. Values
  // shorter than kShortestValueSearched are left out, since they would be met by chance all over,
  // and the set keeps duplicates out while the list keeps the order.
  void Remember(std::string_view value) {
    const std::string_view trimmed = Trim(value);
    if (trimmed.size() >= kShortestValueSearched && removedSet_.insert(std::string(trimmed)).second) {
      plan_.Removed.emplace_back(trimmed);
    }
  }

  // A keyword's value under the profile: its keyword rule, else the value rules.
  TValueOutcome KeywordValue(std::string_view keyword, std::string_view value) {
    TValueOutcome outcome;
    outcome.Value = std::string(value);
    // A blank value identifies no one; a workspace's cache of a removed keyword is left so.
    if (IsUntouchable(keyword) || Trim(value).empty()) return outcome;
    if (const TDeidRule* rule = profile_.KeywordRule(keyword)) {
      // A keyword rule that keeps the value ends the matter: the value rules are not asked. The
      // second pass can still replace a part of it that was removed elsewhere.
      if (rule->Action == TDeidAction::Keep) return outcome;
      outcome.Value = ApplyAction(rule->Action, value, plan_.Secrets);
      // An action may give back the value it was given; then no rule is recorded and nothing is
      // remembered as removed.
      if (outcome.Value != std::optional<std::string>(std::string(value))) {
        outcome.Rules.push_back(rule);
        outcome.Removed.emplace_back(value);
      }
      return outcome;
    }
    return TextValue(value);
  }

  // A text no keyword rule names, under the value rules: each stretch they flag replaced,
  // or the whole text gone or blanked as its rule says.
  TValueOutcome TextValue(std::string_view value, bool emailOnly = false) {
    TValueOutcome outcome;
    outcome.Value = std::string(value);
    std::vector<TValueMatch> matches = profile_.ValueMatches(value);
    if (emailOnly) {
      // Drops the matches of all other kinds, so that dates and numbers in the text pass through.
      std::erase_if(matches, [](const TValueMatch& match) { return match.Rule->Kind != TValueKind::Email; });
    }
    if (matches.empty()) return outcome;
    std::string rebuilt;
    size_t at = 0;
    // Relies on the matches being in order and not overlapping. at is the end of what has been
    // copied: a match at 4 of length 10 copies bytes 0 to 3, adds the replacement and sets at to
    // 14.
    for (const TValueMatch& match : matches) {
      const std::string_view stretch = value.substr(match.Begin, match.Length);
      std::optional<std::string> replacement;
      switch (match.Rule->Action) {
        case TDeidAction::Keep: replacement = std::string(stretch); break;
        case TDeidAction::Pseudonym: replacement = plan_.Secrets.Of(stretch); break;
        case TDeidAction::Year: replacement = DateToYear(stretch); break;
        case TDeidAction::Shift: replacement = ShiftDate(stretch, plan_.Secrets.DateOffsetDays()); break;
        case TDeidAction::Remove: break;
        case TDeidAction::Blank: replacement = std::string(" "); break;
      }
      // An unchanged stretch is not copied here; as at stays behind it, the next append or the
      // tail takes it along.
      if (replacement == std::optional<std::string>(std::string(stretch))) continue;
      outcome.Rules.push_back(match.Rule);
      outcome.Removed.emplace_back(stretch);
      // A missing replacement, or the Blank action, ends the loop and decides for the whole value,
      // whatever matches are still to come.
      if (!replacement || match.Rule->Action == TDeidAction::Blank) {
        // The whole value goes with the stretch: what else it says is no longer trusted.
        outcome.Value = match.Rule->Action == TDeidAction::Blank ? std::optional<std::string>(" ") : std::nullopt;
        outcome.Removed.assign(1, std::string(value));
        return outcome;
      }
      rebuilt.append(value.substr(at, match.Begin - at));
      rebuilt += *replacement;
      at = match.Begin + match.Length;
    }
    if (outcome.Changed()) {
      // The tail after the last replaced stretch. Without a change, rebuilt is dropped and Value
      // stays the text as it came.
      rebuilt.append(value.substr(at));
      outcome.Value = std::move(rebuilt);
    }
    return outcome;
  }

  void Record(const std::string& file, int32_t dataSet, const std::string& place, const TValueOutcome& outcome,
              std::vector<std::string>* report) {
    for (const TDeidRule* rule : outcome.Rules) {
      Find(file, dataSet, place, rule, false);
      if (report != nullptr) {
        const std::string where = dataSet >= 0 ? "dataset " + std::to_string(dataSet) + ": " : std::string();
        // With no value left the line says "removed", whatever the action of the rule is called.
        report->push_back(where + place + " " + (outcome.Value ? Done(rule->Action) : Done(TDeidAction::Remove)) +
                          " (" + rule->Describe() + ")");
      }
    }
    // This is where a change feeds the second pass: the old stretches, not the new value, are what
    // is searched for.
    for (const std::string& removed : outcome.Removed) Remember(removed);
  }

  std::optional<TFilePlaces> ReadFile(const TFoundFile& found) {
    // Added before anything can fail, so a file that cannot be read still has its place and later
    // indexes stay right.
    plan_.Files.emplace_back();
    TDeidFile& file = plan_.Files.back();
    file.Path = found.Path;
    if (!found.Error.empty()) {
      Stop(found.Path, found.Error);
      return std::nullopt;
    }
    std::optional<TFilePlaces> places;
    try {
      places = ReadFilePlaces(found.Path, system_);
    } catch (const std::exception& error) {
      Stop(found.Path, error.what());
      return std::nullopt;
    }
    for (const TDataSetPlaces& dataSet : places->DataSets) {
      TDeidDataSet edits;
      edits.Index = dataSet.Index;
      edits.Delimiter = dataSet.Delimiter;
      // Bounded by both lists, since a TEXT segment may end in a keyword without a value.
      for (size_t k = 0; k < dataSet.Keys.size() && k < dataSet.Values.size(); ++k) {
        const TValueOutcome outcome = KeywordValue(dataSet.Keys[k], dataSet.Values[k]);
        if (!outcome.Changed()) continue;
        Record(found.Path, dataSet.Index, "keyword " + dataSet.Keys[k], outcome, &file.Report);
        // The keyword is identified by its position, which also tells apart two keywords of the
        // same name. A missing value becomes the edit's Remove flag with an empty NewValue.
        edits.Text.push_back(TDeidKeywordEdit{static_cast<int32_t>(k), dataSet.Keys[k], !outcome.Value,
                                          outcome.Value.value_or(std::string())});
      }
      for (const TSTextKeyword& keyword : dataSet.SText) {
        const TValueOutcome outcome = KeywordValue(keyword.Keyword, keyword.Value);
        if (!outcome.Changed()) continue;
        Record(found.Path, dataSet.Index, "supplemental TEXT keyword " + keyword.Keyword, outcome, &file.Report);
        // These edits are identified by the offset of the value, by which the second pass finds
        // them again.
        edits.SText.push_back(TDeidSTextEdit{keyword.ValueOffset, keyword.ValueLength, keyword.Keyword, !outcome.Value,
                                         outcome.Value.value_or(std::string())});
      }
      // Data sets without edits are left out for now; EditsOf adds them again when the second pass
      // needs them.
      if (!edits.Text.empty() || !edits.SText.empty()) {
        edits.STextOffset = dataSet.STextOffset;
        edits.STextLength = dataSet.STextLength;
        file.DataSets.push_back(std::move(edits));
      }
    }
    return places;
  }

  // The copies' names: each file's own below the folder it was found in, or a neutral one;
  // a name the profile flags stops a run that keeps names.
  void NameFiles(const std::vector<TFoundFile>& files) {
    std::map<std::string, std::string> taken;
    for (size_t i = 0; i < files.size(); ++i) {
      TDeidFile& file = plan_.Files[i];
      std::string relative = files[i].Relative.empty() ? files[i].Path : files[i].Relative;
      // Both kinds of separator become '/', so the loop below splits a Windows path too.
      std::replace(relative.begin(), relative.end(), '\\', '/');
      size_t begin = 0;
      // Judges each folder name and the file name on its own. For "day1/tube.fcs", 13 bytes long,
      // the first part ends at 4 and begin moves to 5; the second ends at 13, and begin at 14 ends
      // the loop.
      while (begin <= relative.size()) {
        const size_t end = std::min(relative.find('/', begin), relative.size());
        const std::string part = relative.substr(begin, end - begin);
        const bool isFileName = end == relative.size();
        const TValueOutcome outcome = TextValue(part);
        for (const TDeidRule* rule : outcome.Rules) {
          // The finding stops the run only when names are kept, as a neutral name no longer holds
          // the flagged text.
          Find(file.Path, -1, isFileName ? "file name" : "folder name", rule, !options_.RenameFiles);
          if (!options_.RenameFiles) {
            Stop(file.Path, std::string("its ") + (isFileName ? "file" : "folder") + " name holds what " +
                                rule->Describe() + " flags: give --rename-files");
          }
        }
        // Remembered even when the file is renamed, because the same text may also stand in a
        // keyword or a workspace.
        for (const std::string& removed : outcome.Removed) Remember(removed);
        begin = end + 1;
      }
      // Numbered by the file's place in the input, unreadable files included. The numbers cannot
      // repeat, so the checks for a name already taken are needed only for kept names.
      file.NewName = options_.RenameFiles ? NeutralName("sample-", i + 1, 4, ".fcs") : relative;
      if (!options_.RenameFiles) {
        if (file.NewName == kDeidManifestName || file.NewName == kDeidReportName) {
          Stop(file.Path, "its copy would take the name of the run's " + file.NewName);
        }
        const auto [at, added] = taken.emplace(file.NewName, file.Path);
        if (!added) Stop(file.Path, "its copy would take the name of the copy of " + at->second + ": give --rename-files");
      }
    }
  }

  void ReadWorkspaceOf(const std::string& path, size_t index, const std::vector<TFoundFile>& files,
                       std::optional<TWorkspace>& workspace, std::vector<TWorkspaceField>& fields) {
    plan_.Workspaces.emplace_back();
    TDeidWorkspace& out = plan_.Workspaces.back();
    out.Path = path;
    std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    out.NewName = options_.RenameFiles ? NeutralName("workspace-", index + 1, 2, Extension(name)) : name;
    try {
      workspace = ReadWorkspace(path, system_);
      fields = ReadWorkspaceFields(*workspace);
    } catch (const std::exception& error) {
      Stop(path, error.what());
      // The workspace may have been read before its fields failed; emptied, it is passed over by
      // the second pass.
      workspace.reset();
      return;
    }
    out.Prolog = workspace->Prolog;
    const TValueOutcome nameOutcome = TextValue(name);
    for (const TDeidRule* rule : nameOutcome.Rules) {
      Find(path, -1, "file name", rule, !options_.RenameFiles);
      if (!options_.RenameFiles) Stop(path, "its file name holds what " + rule->Describe() + " flags: give --rename-files");
    }
    for (const std::string& removed : nameOutcome.Removed) Remember(removed);

    // For each sample, the index of its file in the input and so in plan_.Files, or -1 when the
    // study has no such file.
    std::vector<int32_t> fileOfSample(workspace->Samples.size(), -1);
    if (workspace->HasSamples) {
      // Read once for all the workspaces of the run.
      if (!experiment_) {
        experiment_.emplace();
        for (const TFoundFile& file : files) experiment_->push_back(ReadExperimentFile(file.Path));
      }
      try {
        fileOfSample = MatchSamples(*workspace, *experiment_);
      } catch (const std::exception& error) {
        // Without a sure match a sample could be given the name of another sample's copy, so the
        // workspace's fields are not gone through.
        Stop(path, std::string("its samples cannot be told apart, so it cannot be cleaned consistently: ") + error.what());
        return;
      }
    }
    for (TWorkspaceField& field : fields) {
      std::optional<std::string> value;
      TValueOutcome outcome;
      // A field outside any sample, or with a sample number out of range, counts as one without a
      // file.
      const int32_t fileIndex =
          field.Sample >= 0 && static_cast<size_t>(field.Sample) < fileOfSample.size() ? fileOfSample[static_cast<size_t>(field.Sample)] : -1;
      switch (field.Kind) {
        case TFieldKind::CachedKeyword:
          // Goes through the same rules as the keyword in the file, so that the workspace's cache
          // does not keep what the file loses.
          outcome = KeywordValue(field.Keyword, field.Value);
          break;
        case TFieldKind::DataSetPath: {
          // Absolute paths hold user names: the copy is named relative to the workspace's.
          if (fileIndex >= 0) {
            value = RelativeUri(plan_.Files[static_cast<size_t>(fileIndex)].NewName);
            break;
          }
          // A sample of a file not in the study keeps its file's name alone, when no rule flags it.
          const std::string own = UriFileName(field.Value);
          const TValueOutcome ownOutcome = TextValue(own);
          if (ownOutcome.Changed()) {
            Find(path, -1, "workspace " + field.Where, ownOutcome.Rules.front(), true);
            // Such a file gets no copy and no neutral name, so there is nothing the path could be
            // changed to.
            Stop(path, field.Where + " names a file that is not in the study, whose name holds what " +
                           ownOutcome.Rules.front()->Describe() + " flags");
            continue;
          }
          value = RelativeUri(own);
          break;
        }
        case TFieldKind::SampleName:
          if (options_.RenameFiles && fileIndex >= 0) {
            const std::string& target = plan_.Files[static_cast<size_t>(fileIndex)].NewName;
            // Only the last part of the copy's name, as the sample name holds no folders:
            // "a/sample-0001.fcs" gives "sample-0001.fcs".
            value = target.substr(target.find_last_of('/') == std::string::npos ? 0 : target.find_last_of('/') + 1);
            break;
          }
          outcome = TextValue(field.Value);
          break;
        case TFieldKind::Other:
          // The analysis program's own values (gate and figure ids, time stamps, counts,
          // the dates it saved): dates and numbers there describe the analysis, and a
          // pseudonym would break the references the program reads back. What a person
          // writes there, an e-mail address, is flagged; values removed elsewhere are met
          // again below wherever they stand.
          outcome = TextValue(field.Value, true);
          break;
        case TFieldKind::Comment:
          // Free text a person wrote, as any keyword's value may be.
          outcome = TextValue(field.Value);
          break;
      }
      if (outcome.Changed()) {
        if (field.Broken) {
          Find(path, -1, "workspace " + field.Where, outcome.Rules.front(), true);
          Stop(path, field.Where + " holds what " + outcome.Rules.front()->Describe() +
                         " flags in text broken by markup, which cannot be changed in place");
          continue;
        }
        // No action makes "--" or a last '-' of text that had neither (pseudonyms are "ID-" and
        // letters), but a comment that would get one stops the run here rather than the write.
        if (field.Kind == TFieldKind::Comment && !CommentCanHold(outcome.Value.value_or(std::string()))) {
          Find(path, -1, "workspace " + field.Where, outcome.Rules.front(), true);
          Stop(path, field.Where + " holds what " + outcome.Rules.front()->Describe() + " flags: " + kCommentNotChanged);
          continue;
        }
        Record(path, -1, "workspace " + field.Where, outcome, &out.Report);
        // An attribute has no "removed": its value is emptied.
        value = outcome.Value.value_or(std::string());
      }
      // Reached by two ways: a rule changed the text, or the field follows a copy's name. A field
      // that already has the wanted text gets no edit.
      if (value && *value != field.Value) {
        if (!outcome.Changed() && field.Kind != TFieldKind::DataSetPath) {
          out.Report.push_back("workspace " + field.Where + " follows the renamed file");
        } else if (field.Kind == TFieldKind::DataSetPath) {
          out.Report.push_back("workspace " + field.Where + " names the copy by its relative name");
          // The old path itself joins the removed values, so it is also looked for in keywords and
          // in other workspaces.
          Remember(field.Value);
        }
        // The second pass searches this new text, not the old one. The edit is built only there,
        // since the text may change once more.
        field.Value = *value;
        // The index is taken from the address, which works because field is a reference into
        // fields and the vector does not grow in this loop.
        edited_[index].insert(static_cast<size_t>(&field - fields.data()));
      }
    }
  }

  // A removed value met again anywhere a copy or workspace writes: replaced there by its
  // pseudonym where that can be done, else the run stops naming the place.
  void MeetRemovedAgain(std::vector<std::optional<TFilePlaces>>& places, std::vector<std::optional<TWorkspace>>& read,
                        std::vector<std::vector<TWorkspaceField>>& fields) {
    // Must come before the finder is built, as the finder takes its values from plan_.Removed.
    DropChannelNames(places);
    const TValueFinder finder(plan_.Removed);
    // Replaces every removed value found in a text by its pseudonym, or gives nullopt when there
    // is none, which callers take as nothing to do.
    const auto substituted = [&](std::string_view text) -> std::optional<std::string> {
      std::vector<std::pair<size_t, size_t>> hits;  // offset, length; longest first at an offset
      finder.FindAll(text, [&](size_t value, size_t offset) {
        hits.emplace_back(offset, finder.Value(value).size());
        return true;
      });
      if (hits.empty()) return std::nullopt;
      std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
      });
      std::string out;
      size_t at = 0;
      for (const auto& [offset, length] : hits) {
        // Skips hits inside a stretch already replaced. With hits at 4 (length 9), 4 (length 6), 8
        // (length 5) and 13 (length 4), the first covers 4 to 12, the next two are skipped, and
        // the one at 13 is taken.
        if (offset < at) continue;
        out.append(text.substr(at, offset - at));
        out += plan_.Secrets.Of(text.substr(offset, length));
        at = offset + length;
      }
      out.append(text.substr(at));
      return out;
    };

    for (size_t i = 0; i < places.size(); ++i) {
      if (!places[i]) continue;
      TDeidFile& file = plan_.Files[i];
      if (!options_.RenameFiles && finder.FindAny(file.NewName) >= 0) {
        Find(file.Path, -1, "file name", nullptr, true);
        Stop(file.Path, "its name holds a value removed elsewhere in the study: give --rename-files");
      }
      for (const TDataSetPlaces& dataSet : places[i]->DataSets) {
        // The pointer stays good for this data set, since the loops below add to its Text and
        // SText and not to file.DataSets.
        TDeidDataSet* edits = EditsOf(file, dataSet);
        for (size_t k = 0; k < dataSet.Keys.size(); ++k) {
          const std::string& keyword = dataSet.Keys[k];
          if (finder.FindAny(keyword) >= 0) {
            // The keyword is given by its number, from 1, because writing its name would repeat
            // the removed value in the report.
            Find(file.Path, dataSet.Index, "keyword name " + std::to_string(k + 1), nullptr, true);
            Stop(file.Path, "dataset " + std::to_string(dataSet.Index) + ": the name of keyword " + std::to_string(k + 1) +
                                " holds a value removed elsewhere in the study");
            continue;
          }
          if (k >= dataSet.Values.size()) continue;
          TDeidKeywordEdit* edit = nullptr;
          for (TDeidKeywordEdit& e : edits->Text) edit = e.Position == static_cast<int32_t>(k) ? &e : edit;
          // The keyword goes altogether, so its value needs no search.
          if (edit != nullptr && edit->Remove) continue;
          // Searches what will be written: the first pass may have replaced one stretch and left a
          // removed value next to it.
          const std::string& now = edit != nullptr ? edit->NewValue : dataSet.Values[k];
          const std::optional<std::string> again = substituted(now);
          // DropChannelNames left no value a keyword no rule may touch holds.
          if (!again) continue;
          Find(file.Path, dataSet.Index, "keyword " + keyword, nullptr, false);
          file.Report.push_back("dataset " + std::to_string(dataSet.Index) + ": keyword " + keyword + " " +
                                Done(TDeidAction::Pseudonym) + " where it " + kMetAgain);
          if (edit != nullptr) {
            // An edit from the first pass is extended rather than joined by a second one, so a
            // position has at most one edit.
            edit->NewValue = *again;
          } else {
            edits->Text.push_back(TDeidKeywordEdit{static_cast<int32_t>(k), keyword, false, *again});
          }
        }
        for (const TSTextKeyword& keyword : dataSet.SText) {
          TDeidSTextEdit* edit = nullptr;
          for (TDeidSTextEdit& e : edits->SText) edit = e.ValueOffset == keyword.ValueOffset ? &e : edit;
          if (edit != nullptr && edit->Remove) continue;
          const std::optional<std::string> again = substituted(edit != nullptr ? edit->NewValue : keyword.Value);
          if (finder.FindAny(keyword.Keyword) >= 0) {
            Find(file.Path, dataSet.Index, "supplemental TEXT keyword name", nullptr, true);
            Stop(file.Path, "dataset " + std::to_string(dataSet.Index) +
                                ": the name of a supplemental TEXT keyword holds a value removed elsewhere in the study");
            continue;
          }
          if (!again) continue;
          Find(file.Path, dataSet.Index, "supplemental TEXT keyword " + keyword.Keyword, nullptr, false);
          file.Report.push_back("dataset " + std::to_string(dataSet.Index) + ": supplemental TEXT keyword " +
                                keyword.Keyword + " " + Done(TDeidAction::Pseudonym) + " where it " + kMetAgain);
          if (edit != nullptr) {
            edit->NewValue = *again;
          } else {
            edits->SText.push_back(TDeidSTextEdit{keyword.ValueOffset, keyword.ValueLength, keyword.Keyword, false, *again});
          }
        }
      }
      // EditsOf added an entry for every data set visited; those that got no edit are taken out
      // again.
      std::erase_if(file.DataSets, [](const TDeidDataSet& d) { return d.Text.empty() && d.SText.empty(); });
      for (TDeidDataSet& d : file.DataSets) {
        // Edits from the second pass were appended behind those of the first, so the order by
        // place in the file is restored here.
        std::sort(d.Text.begin(), d.Text.end(), [](const auto& a, const auto& b) { return a.Position < b.Position; });
        std::sort(d.SText.begin(), d.SText.end(), [](const auto& a, const auto& b) { return a.ValueOffset < b.ValueOffset; });
      }
      SearchUnnamed(file.Path, *places[i], finder);
    }

    for (size_t w = 0; w < read.size(); ++w) {
      if (!read[w]) continue;
      TDeidWorkspace& out = plan_.Workspaces[w];
      if (!options_.RenameFiles && finder.FindAny(out.NewName) >= 0) {
        Find(out.Path, -1, "file name", nullptr, true);
        Stop(out.Path, "its name holds a value removed elsewhere in the study: give --rename-files");
      }
      for (size_t f = 0; f < fields[w].size(); ++f) {
        TWorkspaceField& field = fields[w][f];
        const std::optional<std::string> again = substituted(field.Value);
        // Applies to fields of every kind, those the value rules were not asked about in full
        // included, such as the analysis program's own values.
        if (again) {
          if (field.Broken) {
            Find(out.Path, -1, "workspace " + field.Where, nullptr, true);
            Stop(out.Path, field.Where + " holds a value removed elsewhere in the study in text broken by markup, "
                                         "which cannot be changed in place");
            continue;
          }
          if (field.Kind == TFieldKind::Comment && !CommentCanHold(*again)) {
            Find(out.Path, -1, "workspace " + field.Where, nullptr, true);
            Stop(out.Path, field.Where + " holds a value removed elsewhere in the study: " + kCommentNotChanged);
            continue;
          }
          Find(out.Path, -1, "workspace " + field.Where, nullptr, false);
          out.Report.push_back("workspace " + field.Where + " " + Done(TDeidAction::Pseudonym) + " where it " + kMetAgain);
          field.Value = *again;
          edited_[w].insert(f);
        }
        // Covers fields changed in either pass, one edit each. Begin and End still mark the old
        // text in the workspace, while NewValue is the final text.
        if (edited_[w].count(f) != 0) {
          TValueEdit edit;
          edit.Element = field.Element;
          edit.Attribute = field.Attribute;
          edit.Begin = field.Begin;
          edit.End = field.End;
          edit.Quote = field.Quote;
          edit.Line = field.Line;
          edit.NewValue = field.Value;
          edit.InComment = field.Kind == TFieldKind::Comment;
          out.Edits.push_back(std::move(edit));
        }
      }
      std::sort(out.Edits.begin(), out.Edits.end(), [](const TValueEdit& a, const TValueEdit& b) { return a.Begin < b.Begin; });
    }
  }

  // A removed value that a parameter's name ($PnN, $PnS) or a keyword no rule may touch
  // also holds names a channel, a marker or the layout, not a person (a tube named "CD45",
  // a channel's user-given name): it goes where its rule says and is not hunted elsewhere,
  // where replacing it would rename channels.
  void DropChannelNames(const std::vector<std::optional<TFilePlaces>>& places) {
    const TValueFinder finder(plan_.Removed);
    // One flag for each entry of plan_.Removed, set by the index the finder reports; the list must
    // therefore not change until the search is done.
    std::vector<bool> named(plan_.Removed.size(), false);
    const auto mark = [&](std::string_view keyword, std::string_view value) {
      // Only the keywords this function is about can mark a value; a hit in any other keyword
      // leaves it on the list.
      if (!IsUntouchable(keyword) && !IsParLongName(keyword)) return;
      finder.FindAll(value, [&](size_t index, size_t) {
        named[index] = true;
        return true;
      });
    };
    for (const std::optional<TFilePlaces>& file : places) {
      if (!file) continue;
      for (const TDataSetPlaces& dataSet : file->DataSets) {
        // Searches the values as they were read, before any edit, because that is where the
        // channel names still stand.
        for (size_t k = 0; k < dataSet.Keys.size() && k < dataSet.Values.size(); ++k) mark(dataSet.Keys[k], dataSet.Values[k]);
        for (const TSTextKeyword& keyword : dataSet.SText) mark(keyword.Keyword, keyword.Value);
      }
    }
    std::vector<std::string> kept;
    for (size_t i = 0; i < plan_.Removed.size(); ++i) {
      if (!named[i]) kept.push_back(std::move(plan_.Removed[i]));
    }
    plan_.Removed = std::move(kept);
  }

  // "$P12S" (and "P12S", as FCS 1.0 and some writers spell parameter keywords).
  static bool IsParLongName(std::string_view keyword) {
    keyword = Trim(keyword);
    const std::optional<TParKeyword> par =
        ParseParKeyword(keyword.starts_with('$') ? std::string(keyword) : "$" + std::string(keyword));
    return par && par->Suffix == "S";
  }

  // The edits of a data set, made with its delimiter and supplemental TEXT range if there are none
  // yet. The pointer is good until file.DataSets next changes.
  TDeidDataSet* EditsOf(TDeidFile& file, const TDataSetPlaces& dataSet) {
    for (TDeidDataSet& d : file.DataSets) {
      if (d.Index == dataSet.Index) return &d;
    }
    TDeidDataSet added;
    added.Index = dataSet.Index;
    added.Delimiter = dataSet.Delimiter;
    added.STextOffset = dataSet.STextOffset;
    added.STextLength = dataSet.STextLength;
    file.DataSets.push_back(std::move(added));
    std::sort(file.DataSets.begin(), file.DataSets.end(), [](const auto& a, const auto& b) { return a.Index < b.Index; });
    // Searched again because push_back and sort have moved the entries; the one just added is
    // found here.
    for (TDeidDataSet& d : file.DataSets) {
      if (d.Index == dataSet.Index) return &d;
    }
    return nullptr;
  }

  // ANALYSIS, gaps and bytes after the last segment are copied as they are: what the value
  // rules flag there, or a removed value, stops the run.
  void SearchUnnamed(const std::string& path, const TFilePlaces& places, const TValueFinder& finder) {
    // Pieces overlap by the longest text that can be found, so a value cut by the end of one piece
    // stands whole in the next.
    const size_t overlap = std::max<size_t>(finder.LongestValue(), kLongestValueMatch);
    for (const TByteRange& range : places.Unnamed) {
      bool flagged = false;
      try {
        ForEachRangePiece(
            path, range, overlap,
            [&](int64_t offset, std::string_view bytes) {
              // One finding and one stop are enough for a range, so later pieces are passed over.
              if (flagged) return;
              const int64_t at = finder.FindAny(bytes);
              const std::vector<TValueMatch> matches = profile_.ValueMatches(bytes);
              const TDeidRule* rule = nullptr;
              for (const TValueMatch& match : matches) {
                // A rule that keeps its match is no reason to stop; the first one with another
                // action is the one named.
                if (match.Rule->Action != TDeidAction::Keep) {
                  rule = match.Rule;
                  break;
                }
              }
              // Either is enough to stop. When both are found the rule is named, as it tells the
              // user more than a value met again.
              if (at < 0 && rule == nullptr) return;
              flagged = true;
              const std::string place = range.What + " at byte " + std::to_string(offset);
              Find(path, -1, place, rule, true);
              Stop(path, range.What + " (from byte " + std::to_string(range.Offset) + ") holds " +
                             (rule != nullptr ? "what " + rule->Describe() + " flags"
                                              : std::string("a value removed elsewhere in the study")) +
                             ", and is copied as it is");
            },
            system_);
      } catch (const std::exception& error) {
        // A range that cannot be read has not been searched, so it stops the run as a find would.
        Stop(path, error.what());
      }
    }
  }

  static constexpr const char* kMetAgain = "holds a value removed elsewhere in the study";
  static constexpr const char* kCommentNotChanged =
      "replaced, the comment would hold \"--\" or end in \"-\", which would end it early or break the workspace, "
      "so it is not changed";
  // Value rules' matches are short: a date-time is the longest.
  static constexpr size_t kLongestValueMatch = 64;

  const TDeidProfile& profile_;
  const TDeidOptions& options_;
  TSystem& system_;
  // Moved out by Plan at its end. Its Secrets serve all files and workspaces, so pseudonyms and
  // the date offset come from one source.
  TDeidPlan plan_;
  // Holds what Remember has already added to plan_.Removed, for a quick test of duplicates.
  std::set<std::string> removedSet_;
  std::map<size_t, std::set<size_t>> edited_;  // per workspace, the fields changed
  std::optional<std::vector<TExperimentFile>> experiment_;
};

}  // namespace

// The planner lives for this call only, so its references to the arguments hold. A file or
// workspace that cannot be read does not end the planning: it becomes an entry in the plan's
// Stops, and the others are still gone through.
TDeidPlan PlanDeidentify(const std::vector<TFoundFile>& files, const std::vector<std::string>& workspaces,
                         const TDeidProfile& profile, const TDeidOptions& options, TPseudonyms secrets,
                         TSystem& system) {
  return TPlanner(profile, options, std::move(secrets), system).Plan(files, workspaces);
}
