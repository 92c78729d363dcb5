// tolvink-cli scan: what a de-identification profile flags in a study. The findings are
// the de-identification planner's (batch/deid/deidplan.h), the same that deidentify acts
// on; this file finds the files, prints and sets the exit status. Nothing printed holds a
// flagged value: a finding names its place and rule only.
#include <cstdio>
#include <string>
#include <vector>

#include "batch/deid/deidplan.h"
#include "batch/deid/profile.h"
#include "batch/panel/findfiles.h"
#include "batch/text/errors.h"
#include "batch/text/json.h"
#include "cli/cli.h"

namespace {

std::string Plural(size_t count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

size_t Stopping(const TDeidPlan& plan) {
  size_t count = 0;
  for (const TDeidFinding& finding : plan.Findings) count += finding.Stops ? 1 : 0;
  return count;
}

std::string Summary(const TDeidPlan& plan) {
  std::string line = "Scanned " + Plural(plan.Files.size(), "file") + " and " +
                     Plural(plan.Workspaces.size(), "workspace") + ": ";
  if (plan.Findings.empty() && plan.Stops.empty()) return line + "nothing flagged";
  return line + Plural(plan.Findings.size(), "finding") + ", " + std::to_string(Stopping(plan)) +
         " that deidentify cannot clean; " + Plural(plan.Stops.size(), "reason") + " deidentify would stop";
}

void PrintText(const TDeidPlan& plan) {
  for (const TDeidFinding& finding : plan.Findings) {
    WriteLine(Escape(finding.File) + "\t" + (finding.DataSet >= 0 ? std::to_string(finding.DataSet) : "-") + "\t" +
              Escape(finding.Place) + "\t" + Escape(finding.Rule) + "\t" + (finding.Stops ? "stops" : "cleans"));
  }
  for (const std::string& stop : plan.Stops) WriteLine("deidentify would stop: " + Escape(stop));
  WriteLine(Summary(plan));
}

std::string ScanJson(const TDeidPlan& plan, const TDeidProfile& profile) {
  TJsonWriter json;
  json.BeginObject();
  json.Key("format");
  json.Text("tolvink-scan");
  json.Key("version");
  json.Number(1);
  json.Key("profile");
  json.Text(profile.Source());
  json.Key("findings");
  json.BeginArray();
  for (const TDeidFinding& finding : plan.Findings) {
    json.BeginObject();
    json.Key("file");
    json.Text(finding.File);
    json.Key("dataset");
    if (finding.DataSet >= 0) {
      json.Number(static_cast<uint64_t>(finding.DataSet));
    } else {
      json.Null();
    }
    json.Key("place");
    json.Text(finding.Place);
    json.Key("rule");
    json.Text(finding.Rule);
    json.Key("action");
    json.Text(ActionName(finding.Action));
    json.Key("stops");
    json.Bool(finding.Stops);
    json.EndObject();
  }
  json.EndArray();
  json.Key("stops");
  json.BeginArray();
  for (const std::string& stop : plan.Stops) json.Text(stop);
  json.EndArray();
  json.Key("summary");
  json.BeginObject();
  json.Key("files");
  json.Number(plan.Files.size());
  json.Key("workspaces");
  json.Number(plan.Workspaces.size());
  json.Key("findings");
  json.Number(plan.Findings.size());
  json.Key("stopping");
  json.Number(Stopping(plan));
  json.EndObject();
  json.EndObject();
  return json.Finish();
}

}  // namespace

TDeidProfile ProfileArgument(const TCommandLine& commandLine) {
  const std::string name = commandLine.Option("--profile").value_or(std::string(kDefaultProfile));
  try {
    return TDeidProfile::Load(name, ShippedProfileFolder());
  } catch (const EBatchError& error) {
    // A profile that does not read is a wrong --profile, not a finding.
    throw EUsageError(error.what());
  }
}

int RunScan(const TCommandLine& commandLine) {
  if (commandLine.Positional.empty()) throw EUsageError("scan takes one PATH or more");
  const TDeidProfile profile = ProfileArgument(commandLine);
  TSystem& system = *commandLine.Settings.System;
  const std::vector<TFoundFile> files = FindFcsFiles(commandLine.Positional, system);
  const TDeidPlan plan =
      PlanDeidentify(files, commandLine.AllOptions("--workspace"), profile, TDeidOptions{}, TPseudonyms(), system);
  if (commandLine.Option("--json")) {
    const std::string json = ScanJson(plan, profile);
    std::fwrite(json.data(), 1, json.size(), stdout);
  } else {
    PrintText(plan);
  }
  return plan.Findings.empty() && plan.Stops.empty() ? 0 : 1;
}
