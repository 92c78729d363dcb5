// Spillover and compensation: finding and reading the spillover table of a keyword store
// (the table's text itself is read by fcs/spilltable.h), and inverting matrices into
// compensation.
#pragma once

#include <cstdint>

#include "fcs/pretext.h"
#include "fcs/reporter.h"
#include "numeric/matrices.h"

// The spillover table of store: $SPILLOVER, else SPILL (a table that names its
// parameters), else $COMP, else P$COMP (a table over the first n parameters); empty when
// there is none. A table read sets spillPars to the parameter indices (from 0) of its rows. A table of more than parCount
// parameters (those of the dataset it belongs to) is unreadable. An unreadable table gives
// an empty matrix and empty spillPars, and reports "Error reading SPILLOVER table" to report.
TMatrix GetSpillover(const TPreText& store, TIntVector& spillPars, int32_t parCount, const TReporter& report);

// The inverse of matrix, or an empty matrix when it has none (singular by InvMat's test, or
// not square): a partly reduced matrix must never pass for a result.
TMatrix InverseOrEmpty(const TMatrix& matrix);
