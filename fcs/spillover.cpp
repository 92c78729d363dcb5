// Spillover and compensation: finding and parsing the spillover table of a keyword store,
// and turning it into the row-normalised spillover and the compensation matrix.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fcs/dataset.h"
#include "fcs/errors.h"
#include "fcs/reporter.h"
#include "fcs/spilltable.h"
#include "numeric/common.h"

namespace {

TMatrix SquareMatrix(int32_t n) {
  return TMatrix(static_cast<size_t>(n), TVector(static_cast<size_t>(n), 0.0));
}

bool IsSquare(const TMatrix& matrix) {
  return std::all_of(matrix.begin(), matrix.end(),
                     [&](const TVector& row) { return row.size() == matrix.size(); });
}

// "$SPILLOVER" / "SPILL": the table in full; every reference must name a parameter.
TMatrix ReadExplicitTable(const TPreText& store, std::string_view value, int32_t parCount, TIntVector& spillPars) {
  const TSpillTable table = ReadSpillTable(value, parCount);
  TIntVector parameters = ResolveSpillReferences(table, store);
  if (!table.NumberReferences && std::find(parameters.begin(), parameters.end(), -1) != parameters.end()) {
    throw EFCSError(kUnreadableSpilloverTable);
  }
  TFieldCursor fields(table.Coefficients);
  TMatrix matrix = SquareMatrix(table.Count);
  for (TVector& row : matrix) {
    for (double& element : row) element = StrToDotFloat(fields.Next());
  }
  // Coefficients are relative to each detector's own signal, so the diagonal is 1 whatever
  // the file holds there (some instruments write 0).
  for (size_t i = 0; i < matrix.size(); ++i) matrix[i][i] = 1.0;
  spillPars = std::move(parameters);
  return matrix;
}

// "$COMP" / "P$COMP": n, then up to n x n coefficients over the first n parameters; a
// coefficient missing at the end reads as 0. Missing coefficients are tolerated for at
// most one row's worth: a count far beyond the coefficients present would size a matrix
// that nothing in the file backs.
TMatrix ReadImplicitTable(std::string_view value, int32_t parCount, TIntVector& spillPars) {
  TFieldCursor fields(value);
  const int32_t n = ReadTableCount(fields, parCount);
  const int64_t cells = int64_t{n} * n;
  if (cells - fields.Remaining() > n) throw EFCSError(kUnreadableSpilloverTable);

  TMatrix matrix = SquareMatrix(n);
  for (int64_t k = 0; k < cells && fields.Remaining() > 0; ++k) {
    matrix[static_cast<size_t>(k / n)][static_cast<size_t>(k % n)] = StrToDotFloat(fields.Next());
  }
  for (size_t i = 0; i < matrix.size(); ++i) {
    if (matrix[i][i] == 0.0) matrix[i][i] = 1.0;
  }
  TIntVector parameters(static_cast<size_t>(n));
  for (size_t i = 0; i < parameters.size(); ++i) parameters[i] = static_cast<int32_t>(i);
  spillPars = std::move(parameters);
  return matrix;
}

// The first of the two keywords that has a value, or empty text.
std::string FirstValue(const TPreText& store, std::string_view first, std::string_view second) {
  std::string value = store.GetValue(first);
  if (value.empty()) value = store.GetValue(second);
  return value;
}

// Replaces matrix by its inverse. A matrix with no inverse (singular by InvMat's test, or
// not square) becomes empty: a partly reduced matrix must never pass for a result.
void InvertInPlace(const TMatrix& source, TMatrix& destination) {
  const auto n = static_cast<int32_t>(source.size());
  destination = SquareMatrix(n);
  if (!IsSquare(source) || InvMat(source, 0, n - 1, destination) != 0) destination.clear();
}

}  // namespace

TMatrix TPreText::GetSpillover(TIntVector& spillPars, int32_t parCount, const TReporter& report) const {
  try {
    const std::string spillover = FirstValue(*this, "$SPILLOVER", "SPILL");
    if (!spillover.empty()) return ReadExplicitTable(*this, spillover, parCount, spillPars);
    const std::string compensation = FirstValue(*this, "$COMP", "P$COMP");
    if (!compensation.empty()) return ReadImplicitTable(compensation, parCount, spillPars);
    return {};
  } catch (const std::runtime_error&) {
    // A damaged table costs the dataset its compensation, never the dataset itself.
    spillPars.clear();
    report(kUnreadableSpilloverTable);
    return {};
  }
}

void TDataSet::InvertCompensation(TMatrix& matrix) {
  if (matrix.empty()) return;
  const TMatrix copy = matrix;
  InvertInPlace(copy, matrix);
}

void TDataSet::RebuildSpillover() {
  if (Spillover.empty()) {
    // No table, or a compensation table with no inverse: nothing refers to SpillPars.
    SpillPars.clear();
    Compensation.clear();
    return;
  }
  for (TVector& row : Spillover) row = NormalizeSum(row);
  InvertInPlace(Spillover, Compensation);
}
