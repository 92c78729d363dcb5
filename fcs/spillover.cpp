// Spillover and compensation: filled in with the spillover tables.
#include "fcs/dataset.h"

TMatrix TPreText::GetSpillover(TIntVector&) const { return {}; }

void TDataSet::InvertCompensation(TMatrix&) {}

void TDataSet::RebuildSpillover() {}
