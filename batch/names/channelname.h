// A channel's name as a cytometrist reads it: the parts a short or long name is made of,
// recognised with a vocabulary, so that two spellings of one channel can be told from two
// channels. What cannot be recognised is kept whole in Marker and nothing is guessed from it.
//
//   "Comp-PE-Cy7-A"     prefix "Comp-", dye PE-Cy7, feature A
//   "<BV421-A>"         brackets, dye BV421, feature A
//   "CD8 PE"            marker CD8, dye PE
//   "Yb176Di"           metal Yb176, the mass reader's suffix "Di"
//   "176Yb_CD45"        metal Yb176, marker CD45
//   "CD45(Yb176)Di"     marker CD45, metal Yb176, suffix "Di"
//   "89Y_CD44 (v)"      metal Y89, marker CD44, decoration " (v)"
// Element symbols keep their case ("Cd111Di" is cadmium 111, not CD111), and an isotope is
// recognised only when the vocabulary lists that mass for that element.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "batch/names/vocabulary.h"

enum class TReporterKind { None, Dye, Metal };

// How the metal and the marker are written, for a name that has a metal.
enum class TMetalForm {
  None,
  MetalOnly,      // "Yb176Di", "Yb176", "(Yb176)Dd": the mass reader's own channel name
  MassFirst,      // "176Yb_CD45", "176Yb"
  SymbolFirst,    // "Yb176_CD45"
  MarkerBracket,  // "CD45(Yb176)Di"
};

struct TChannelName {
  std::string Text;        // the whole name as given
  std::string Prefix;      // "Comp-", "FJComp-" or ""
  bool Brackets = false;   // written as "<...>"
  TReporterKind ReporterKind = TReporterKind::None;
  std::string ReporterText;  // the reporter as written: "PE Cy7", "176Yb"
  std::string Reporter;      // the reporter's one form: the dye's preferred name, or "Yb176"
  TMetalForm MetalForm = TMetalForm::None;
  std::string MassSuffix;  // "Di", "Dd" or ""
  std::string Marker;      // as written; the whole rest of a name that is not recognised
  std::string MarkerKey;   // the marker's preferred synonym, by SpellingKey; "" for none
  bool KnownMarker = false;  // the marker is in one of the vocabulary's synonym sets
  char Feature = 0;        // 'A', 'H' or 'W' for the pulse feature, else 0
  std::string Decoration;  // as written, with the spaces before it: " (v)"
  std::string Undecorated;  // Text without its decoration

  bool HasReporter() const { return ReporterKind != TReporterKind::None; }
  // One text for every spelling of the same channel: prefix, brackets, reporter, marker
  // key and feature (the decoration and the mass reader's suffix are left out). Names with
  // equal identities name one channel; "" for a name with nothing recognised.
  std::string Identity() const;
};

// The parts of name. Never throws; a name nothing of which is recognised comes back with
// only Text and Marker (the whole name) set.
TChannelName ParseChannelName(std::string_view name, const TVocabulary& vocabulary);
