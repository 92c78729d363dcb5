// Vector and matrix types of the library and the routines that size, copy, rearrange
// and invert them. Routines that take bounds do no bounds checking of their own: the
// caller sizes every destination first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Memory for the rows of RawData, which hold up to gigabytes of decoded events. A row that
// is sized without a value gets its new elements unset rather than zeroed: the decoder
// writes every element itself (and zeroes what it does not reach), so zeroing first would
// write every page twice. A large row starts on a huge-page boundary and asks the kernel
// for huge pages, which spares it most of the page faults of filling the row.
// AllocateRawData throws std::bad_alloc when the memory cannot be had; FreeRawData takes
// back memory from AllocateRawData together with the same byte count.
void* AllocateRawData(size_t bytes);
void FreeRawData(void* memory, size_t bytes) noexcept;

template <typename T>
class TRawDataAllocator {
public:
  using value_type = T;

  TRawDataAllocator() noexcept = default;
  template <typename U>
  TRawDataAllocator(const TRawDataAllocator<U>&) noexcept {}  // implicit: containers rebind allocators

  T* allocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateRawData(count * sizeof(T)));
  }
  void deallocate(T* memory, size_t count) noexcept { FreeRawData(memory, count * sizeof(T)); }

  // Default-initialises: for float, leaves the element unset.
  template <typename U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* at, TArgs&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<TArgs>(args)...);
  }

  template <typename U>
  bool operator==(const TRawDataAllocator<U>&) const noexcept {
    return true;
  }
};

using TVector = std::vector<double>;
using TSingleVector = std::vector<float>;
using TIntVector = std::vector<int32_t>;
using TBoolVector = std::vector<bool>;
using TDWORDVector = std::vector<uint32_t>;
using TMatrix = std::vector<TVector>;              // [row][column]
// One row of RawData: resize(n) leaves new elements unset, assign(n, 0.0F) zeroes them.
using TRawDataRow = std::vector<float, TRawDataAllocator<float>>;
using TSingleMatrix = std::vector<TRawDataRow>;  // RawData: [parameter][event]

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
