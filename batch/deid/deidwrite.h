// Writing a de-identification plan (batch/deid/deidplan.h): copies under an output folder,
// never in place, each dataset's keywords and supplemental TEXT changed as planned and
// every DATA and ANALYSIS byte copied; the workspaces with their values changed; a manifest
// of the copies' fingerprints and a report, both naming the copies by their names under the
// folder; and, only when asked, the key file of pseudonyms, readable by its owner alone.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "batch/deid/deidplan.h"
#include "batch/plan/fileresult.h"
#include "fcs/os/system.h"

struct TDeidWriteOptions {
  std::string OutFolder;  // made when missing
  std::string KeyFile;    // "" for none
  TSystem* System = &DefaultSystem();
  const std::atomic<bool>* Stop = nullptr;  // set (Ctrl-C): stop between files
};

struct TDeidWriteResult {
  std::vector<TFileResult> Files;       // per plan file, in order (fewer when stopped)
  std::vector<TFileResult> Workspaces;  // per plan workspace
  bool Stopped = false;                 // what was written under the folder is removed then
  std::string Error;                    // why the run did not start or was undone; "" when it ran
};

// Writes plan. Refused before anything is written (Error) when the plan has Stops, the key
// file lies inside the output folder or already exists, or a copy's name stands in the
// folder already. After writing, every byte written (each copy's HEADERs and TEXTs, the
// workspaces, the manifest and the report) is searched for every value of plan.Removed: one
// found is an Error, and what the run wrote is removed.
TDeidWriteResult WriteDeidentified(const TDeidPlan& plan, const TDeidWriteOptions& options);
