// Sizing, swapping, copying and inverting the vector and matrix types.
#include "numeric/matrices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>


namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TMatrix Filled(int rows, int columns, double value) {
  return TMatrix(static_cast<size_t>(rows), TVector(static_cast<size_t>(columns), value));
}

// The largest deviation of a * b from the identity over the block [low..high].
double IdentityError(const TMatrix& a, const TMatrix& b, int low, int high) {
  double worst = 0.0;
  for (int i = low; i <= high; ++i) {
    for (int j = low; j <= high; ++j) {
      double sum = 0.0;
      for (int k = low; k <= high; ++k) sum += a[static_cast<size_t>(i)][static_cast<size_t>(k)] * b[static_cast<size_t>(k)][static_cast<size_t>(j)];
      worst = std::max(worst, std::fabs(sum - (i == j ? 1.0 : 0.0)));
    }
  }
  return worst;
}

TEST(TDimVectorTest, SizesAndZeroes) {
  TVector values{1.5, 2.5, 3.5};
  DimVector(values, 4);
  EXPECT_THAT(values, ElementsAre(0.0, 0.0, 0.0, 0.0, 0.0));
  DimVector(values, 0);
  EXPECT_THAT(values, ElementsAre(0.0));
  DimVector(values, -1);
  EXPECT_THAT(values, IsEmpty());

  TIntVector numbers{7, 8};
  DimVector(numbers, 2);
  EXPECT_THAT(numbers, ElementsAre(0, 0, 0));
  DimVector(numbers, -5);
  EXPECT_THAT(numbers, IsEmpty());
}

// Rows below and above the size from which rows are mapped on their own: values survive
// growing and shrinking across it, copies are independent, and a given value fills.
TEST(TRawDataRowTest, KeepsItsValuesAcrossEverySize) {
  constexpr size_t kLarge = (size_t{2} << 20) / sizeof(float) + 1000;
  const struct {
    const char* name;
    size_t first;
    size_t second;
  } rows[] = {
      {"small stays small", 10, 100},
      {"small grows large", 1000, kLarge},
      {"large grows larger", kLarge, 3 * kLarge},
      {"large shrinks small", kLarge, 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TRawDataRow values(row.first, 0.0F);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    values.resize(row.second);
    values.shrink_to_fit();
    const size_t kept = std::min(row.first, row.second);
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(values[i], static_cast<float>(i));
    TRawDataRow copy = values;
    copy.assign(copy.size(), -1.0F);
    EXPECT_TRUE(std::all_of(copy.begin(), copy.end(), [](float v) { return v == -1.0F; }));
    EXPECT_EQ(values[kept - 1], static_cast<float>(kept - 1));
  }
}

TEST(TSwapRowsTest, ExchangesOnlyTheGivenColumns) {
  TMatrix m{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  SwapRows(0, 2, m, 1, 2);
  EXPECT_EQ(m, (TMatrix{{1, 8, 9}, {4, 5, 6}, {7, 2, 3}}));
}

TEST(TSwapColsTest, ExchangesOnlyTheGivenRows) {
  TMatrix m{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  SwapCols(0, 2, m, 0, 1);
  EXPECT_EQ(m, (TMatrix{{3, 2, 1}, {6, 5, 4}, {7, 8, 9}}));
}

TEST(TCopyMatrixTest, CopiesTheRectangleOnly) {
  const TMatrix source{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  TMatrix destination = Filled(3, 3, 0.0);
  CopyMatrix(destination, source, 1, 0, 2, 1);
  EXPECT_EQ(destination, (TMatrix{{0, 0, 0}, {4, 5, 0}, {7, 8, 0}}));
}

struct TInverseCase {
  std::string Name;
  TMatrix Source;
  TMatrix Inverse;
};

TEST(TInvMatTest, InvertsKnownMatrices) {
  const std::vector<TInverseCase> cases = {
      {"one by one", {{4}}, {{0.25}}},
      {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"zero diagonal needs pivoting", {{0, 1}, {1, 0}}, {{0, 1}, {1, 0}}},
      {"diagonal", {{2, 0}, {0, 4}}, {{0.5, 0}, {0, 0.25}}},
      {"two by two", {{4, 7}, {2, 6}}, {{0.6, -0.7}, {-0.2, 0.4}}},
      {"cyclic permutation", {{0, 0, 2}, {3, 0, 0}, {0, 5, 0}}, {{0, 1.0 / 3, 0}, {0, 0, 0.2}, {0.5, 0, 0}}},
  };
  for (const TInverseCase& row : cases) {
    SCOPED_TRACE(row.Name);
    const TMatrix original = row.Source;
    TMatrix inverse = Filled(static_cast<int>(row.Source.size()), static_cast<int>(row.Source.size()), -99.0);
    ASSERT_EQ(InvMat(row.Source, 0, static_cast<int32_t>(row.Source.size()) - 1, inverse), 0);
    for (size_t i = 0; i < inverse.size(); ++i) {
      for (size_t j = 0; j < inverse.size(); ++j) {
        EXPECT_NEAR(inverse[i][j], row.Inverse[i][j], 1e-15) << "at [" << i << "][" << j << "]";
      }
    }
    EXPECT_EQ(row.Source, original);
  }
}

TEST(TInvMatTest, ReportsSingularMatrices) {
  const std::vector<std::pair<std::string, TMatrix>> cases = {
      {"zero", {{0, 0}, {0, 0}}},
      {"dependent rows", {{1, 2}, {2, 4}}},
      {"zero row", {{1, 0.5, 0}, {0, 0, 0}, {0.2, 0.3, 1}}},
      {"pivot just below the threshold", {{1e-16}}},
  };
  for (const auto& [name, source] : cases) {
    SCOPED_TRACE(name);
    TMatrix destination = Filled(static_cast<int>(source.size()), static_cast<int>(source.size()), 0.0);
    EXPECT_EQ(InvMat(source, 0, static_cast<int32_t>(source.size()) - 1, destination), -1);
  }
  TMatrix destination{{0}};
  EXPECT_EQ(InvMat({{2.220446049250313e-16}}, 0, 0, destination), 0) << "the threshold itself is no singularity";
}

TEST(TInvMatTest, WorksOnTheSubBlockOnly) {
  const TMatrix source{{9, 9, 9, 9}, {9, 0, 1, 9}, {9, 2, 0, 9}, {9, 9, 9, 9}};
  TMatrix destination = Filled(4, 4, -1.0);
  ASSERT_EQ(InvMat(source, 1, 2, destination), 0);
  EXPECT_EQ(destination, (TMatrix{{-1, -1, -1, -1}, {-1, 0, 0.5, -1}, {-1, 1, 0, -1}, {-1, -1, -1, -1}}));
}

// Random matrices whose largest elements sit off the diagonal force row and column
// interchanges at almost every step; undoing them in the wrong order would show here.
TEST(TInvMatTest, InverseTimesMatrixIsIdentityUnderFullPivoting) {
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> small(-1.0, 1.0);
  std::uniform_int_distribution<int> sizes(2, 12);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = sizes(random);
    const int low = trial % 3;
    const int high = low + n - 1;
    TMatrix source = Filled(high + 1, high + 1, 0.0);
    std::vector<int> permutation(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) permutation[static_cast<size_t>(i)] = i;
    std::shuffle(permutation.begin(), permutation.end(), random);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) source[static_cast<size_t>(low + i)][static_cast<size_t>(low + j)] = small(random);
      source[static_cast<size_t>(low + i)][static_cast<size_t>(low + permutation[static_cast<size_t>(i)])] += 10.0 + i;
    }
    TMatrix inverse = Filled(high + 1, high + 1, 0.0);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", size " + std::to_string(n));
    ASSERT_EQ(InvMat(source, low, high, inverse), 0);
    EXPECT_LT(IdentityError(inverse, source, low, high), 1e-12);
    EXPECT_LT(IdentityError(source, inverse, low, high), 1e-12);
  }
}

}  // namespace
