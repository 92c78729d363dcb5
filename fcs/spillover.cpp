// Spillover and compensation: finding and parsing the spillover table of a keyword store,
// and turning it into the row-normalised spillover and the compensation matrix.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fcs/dataset.h"
#include "fcs/errors.h"
#include "fcs/notice.h"
#include "fcs/parnames.h"
#include "numeric/common.h"
#include "numeric/regexprhelper.h"

namespace {

const char* const kUnreadableTable = "Error reading SPILLOVER table";

// The fields of a table value as Split at "," cuts them (empty fields kept, the field
// after the last comma always present), handed out one by one as views into the value.
// A table value can be megabytes of commas; copying every field would multiply that.
class TFieldCursor {
public:
  explicit TFieldCursor(std::string_view value)
      : rest_(value), remaining_(static_cast<int64_t>(std::count(value.begin(), value.end(), ',')) + 1) {}

  // Fields not yet handed out.
  int64_t Remaining() const { return remaining_; }

  // The next field; the caller has checked Remaining first.
  std::string_view Next() {
    --remaining_;
    const size_t comma = rest_.find(',');
    const std::string_view field = rest_.substr(0, comma);
    rest_ = comma == std::string_view::npos ? std::string_view() : rest_.substr(comma + 1);
    return field;
  }

private:
  std::string_view rest_;
  int64_t remaining_;
};

// The count that opens every table form. A negative count cannot size a table, and one
// above the dataset's parameter count names parameters that are not there: either is
// unreadable before anything is parsed, sized or inverted (a crafted count of thousands
// would otherwise cost every open a cubic inversion).
int32_t ReadCount(TFieldCursor& fields, int32_t parCount) {
  const int32_t count = StrToInt(fields.Next());
  if (count < 0 || count > parCount) throw EFCSError(kUnreadableTable);
  return count;
}

TMatrix SquareMatrix(int32_t n) {
  return TMatrix(static_cast<size_t>(n), TVector(static_cast<size_t>(n), 0.0));
}

bool IsSquare(const TMatrix& matrix) {
  return std::all_of(matrix.begin(), matrix.end(),
                     [&](const TVector& row) { return row.size() == matrix.size(); });
}

// "$SPILLOVER" / "SPILL": n, n parameter references, n x n coefficients row after row.
// Every field the count calls for must be there: a table cut short is unreadable, and the
// check comes before anything is sized from the count.
TMatrix ReadExplicitTable(const TPreText& store, std::string_view value, int32_t parCount, TIntVector& spillPars) {
  TFieldCursor fields(value);
  const int32_t n = ReadCount(fields, parCount);
  const int64_t size = n;
  if (fields.Remaining() < size + size * size) throw EFCSError(kUnreadableTable);

  std::vector<std::string_view> references(static_cast<size_t>(n));
  for (std::string_view& reference : references) reference = fields.Next();
  const bool numbers = std::all_of(references.begin(), references.end(), [](std::string_view reference) {
    return TRegExprHelper::IsMatch(reference, "^\\d+$");
  });
  TIntVector parameters(static_cast<size_t>(n));
  if (numbers) {
    // Numbers count from 1; nothing here checks them against the parameter count.
    for (size_t i = 0; i < references.size(); ++i) parameters[i] = StrToInt(references[i]) - 1;
  } else {
    const TParNameIndex resolver(store);
    for (size_t i = 0; i < references.size(); ++i) {
      parameters[i] = resolver.Resolve(references[i]);
      if (parameters[i] < 0) throw EFCSError(kUnreadableTable);
    }
  }

  TMatrix matrix = SquareMatrix(n);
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
  const int32_t n = ReadCount(fields, parCount);
  const int64_t cells = int64_t{n} * n;
  if (cells - fields.Remaining() > n) throw EFCSError(kUnreadableTable);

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

TMatrix TPreText::GetSpillover(TIntVector& spillPars, int32_t parCount) const {
  try {
    const std::string spillover = FirstValue(*this, "$SPILLOVER", "SPILL");
    if (!spillover.empty()) return ReadExplicitTable(*this, spillover, parCount, spillPars);
    const std::string compensation = FirstValue(*this, "$COMP", "P$COMP");
    if (!compensation.empty()) return ReadImplicitTable(compensation, parCount, spillPars);
    return {};
  } catch (const std::runtime_error&) {
    // A damaged table costs the dataset its compensation, never the dataset itself.
    spillPars.clear();
    ShowMessage(kUnreadableTable);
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
