#include "numeric/matrices.h"

#include <cmath>
#include <utility>

namespace {

// Pivots smaller than the double epsilon mean the block is singular.
constexpr double kSingularThreshold = 2.220446049250313e-16;

template <typename Vector>
void DimAny(Vector& vector, int32_t upperIndex) {
  vector.clear();
  if (upperIndex >= 0) vector.resize(static_cast<size_t>(upperIndex) + 1);
}

size_t Idx(int32_t i) { return static_cast<size_t>(i); }

}  // namespace

void DimVector(TVector& vector, int32_t upperIndex) { DimAny(vector, upperIndex); }
void DimVector(TIntVector& vector, int32_t upperIndex) { DimAny(vector, upperIndex); }

void SwapRows(int32_t row1, int32_t row2, TMatrix& matrix, int32_t lowColumn, int32_t highColumn) {
  for (int32_t j = lowColumn; j <= highColumn; ++j) {
    std::swap(matrix[Idx(row1)][Idx(j)], matrix[Idx(row2)][Idx(j)]);
  }
}

void SwapCols(int32_t column1, int32_t column2, TMatrix& matrix, int32_t lowRow, int32_t highRow) {
  for (int32_t i = lowRow; i <= highRow; ++i) {
    std::swap(matrix[Idx(i)][Idx(column1)], matrix[Idx(i)][Idx(column2)]);
  }
}

void CopyMatrix(TMatrix& destination, const TMatrix& source, int32_t lowRow, int32_t lowColumn,
                int32_t highRow, int32_t highColumn) {
  for (int32_t i = lowRow; i <= highRow; ++i) {
    for (int32_t j = lowColumn; j <= highColumn; ++j) {
      destination[Idx(i)][Idx(j)] = source[Idx(i)][Idx(j)];
    }
  }
}

int32_t InvMat(const TMatrix& source, int32_t low, int32_t high, TMatrix& destination) {
  if (high < low) return 0;
  TIntVector pivotRows;
  TIntVector pivotColumns;
  TVector savedColumn;
  DimVector(pivotRows, high);
  DimVector(pivotColumns, high);
  DimVector(savedColumn, high);
  TMatrix& w = destination;
  CopyMatrix(w, source, low, low, high, high);

  for (int32_t k = low; k <= high; ++k) {
    int32_t pivotRow = k;
    int32_t pivotColumn = k;
    double pivot = w[Idx(k)][Idx(k)];
    for (int32_t i = k; i <= high; ++i) {
      for (int32_t j = k; j <= high; ++j) {
        if (std::fabs(w[Idx(i)][Idx(j)]) > std::fabs(pivot)) {
          pivot = w[Idx(i)][Idx(j)];
          pivotRow = i;
          pivotColumn = j;
        }
      }
    }
    if (std::fabs(pivot) < kSingularThreshold) return -1;
    pivotRows[Idx(k)] = pivotRow;
    pivotColumns[Idx(k)] = pivotColumn;
    if (pivotRow != k) SwapRows(pivotRow, k, w, low, high);
    if (pivotColumn != k) SwapCols(pivotColumn, k, w, low, high);

    for (int32_t i = low; i <= high; ++i) {
      if (i != k) {
        savedColumn[Idx(i)] = w[Idx(i)][Idx(k)];
        w[Idx(i)][Idx(k)] = 0.0;
      } else {
        savedColumn[Idx(k)] = 0.0;
        w[Idx(k)][Idx(k)] = 1.0;
      }
    }
    for (int32_t j = low; j <= high; ++j) w[Idx(k)][Idx(j)] /= pivot;
    for (int32_t i = low; i <= high; ++i) {
      if (i == k) continue;
      for (int32_t j = low; j <= high; ++j) {
        w[Idx(i)][Idx(j)] -= savedColumn[Idx(i)] * w[Idx(k)][Idx(j)];
      }
    }
  }

  for (int32_t i = high; i >= low; --i) {
    if (pivotColumns[Idx(i)] != i) SwapRows(pivotColumns[Idx(i)], i, w, low, high);
  }
  for (int32_t j = high; j >= low; --j) {
    if (pivotRows[Idx(j)] != j) SwapCols(pivotRows[Idx(j)], j, w, low, high);
  }
  return 0;
}
