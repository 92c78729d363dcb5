// The differences a cytometrist sees in a panel's names, with the vocabulary's help: the
// panel's spelling, label and short-name differences refined into synonyms, reporter
// spellings, missing labels and patterns, each with its fixes and their reasons.
#pragma once

#include "batch/names/panelnames.h"
#include "batch/names/vocabulary.h"

// Refines panel.Differences (as BuildPanel made them without a vocabulary):
//  - a Label difference whose files all label the channel alike but some leave it empty
//    (or repeat its short name) becomes MissingLabel, fixed with that label;
//  - a Label difference whose long names name one marker and one reporter becomes Synonym
//    when the markers are synonyms, ReporterSpelling when only the reporter is spelled
//    otherwise; a Spelling difference whose names spell one reporter otherwise becomes
//    ReporterSpelling, and one that such a Label difference covers is dropped;
//  - short names of one channel that spell its reporter otherwise ("176Yb_CD45" and
//    "CD45(Yb176)Di") become one ReporterSpelling difference, replacing the Spelling and
//    ShortName differences it covers;
//  - Label differences of at least three channels that make one change (a decoration
//    added, letter case) between the same two sets of files become one Pattern.
// Fixes never rename a name nothing of which the vocabulary recognises, never give one
// name to two markers or dyes, and never move a mass reader's channel name ("Yb176Di").
void AddNameDifferences(TPanel& panel, const TVocabulary& vocabulary);
