// Vector and matrix types of the library and the routines that size, copy, rearrange
// and invert them. Routines that take bounds do no bounds checking of their own: the
// caller sizes every destination first.
#pragma once

#include <cstdint>
#include <vector>

using TVector = std::vector<double>;
using TSingleVector = std::vector<float>;
using TIntVector = std::vector<int32_t>;
using TBoolVector = std::vector<bool>;
using TDWORDVector = std::vector<uint32_t>;
using TMatrix = std::vector<TVector>;              // [row][column]
using TSingleMatrix = std::vector<TSingleVector>;  // RawData: [parameter][event]

// Below 0: empty. Otherwise upperIndex + 1 elements, every one of them 0.
void DimVector(TVector& vector, int32_t upperIndex);
void DimVector(TIntVector& vector, int32_t upperIndex);

// Exchanges rows row1 and row2 over the columns lowColumn..highColumn, in place.
void SwapRows(int32_t row1, int32_t row2, TMatrix& matrix, int32_t lowColumn, int32_t highColumn);

// Exchanges columns column1 and column2 over the rows lowRow..highRow, in place.
void SwapCols(int32_t column1, int32_t column2, TMatrix& matrix, int32_t lowRow, int32_t highRow);

// Copies source[i][j] to destination[i][j] for the given rectangle.
void CopyMatrix(TMatrix& destination, const TMatrix& source, int32_t lowRow, int32_t lowColumn,
                int32_t highRow, int32_t highColumn);

// Inverts the square block [low..high][low..high] of source into the same block of
// destination by Gauss-Jordan elimination with full pivoting. source is not modified.
// Returns 0, or -1 when a pivot's magnitude falls below 2.220446049250313e-16 (singular);
// destination is then partly reduced and must not be used.
[[nodiscard]] int32_t InvMat(const TMatrix& source, int32_t low, int32_t high, TMatrix& destination);
