#include "app/nametablemodel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

TNameTable TwoNames() {
  TNameTable table;
  table.Path = "a.fcs";
  table.Rows.push_back({TNameCell("FSC-A"), TNameCell("")});
  table.Rows.push_back({TNameCell("FL1-A"), TNameCell("CD3 \xB5m")});  // an 8-bit code page, not UTF-8
  return table;
}

std::string Text(const TNameTableModel& model, int row, int column) {
  return model.data(model.index(row, column)).toString().toStdString();
}

TEST(TNameTableModelTest, StaysConsistentThroughEditsAndAReplacedTable) {
  TNameTableModel model(EmptyNameTable(5));
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.columnCount(), 2);
  EXPECT_TRUE(model.flags(model.index(4, 1)) & Qt::ItemIsEditable);

  model.SetTable(TwoNames());
  EXPECT_EQ(model.rowCount(), 2);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  EXPECT_TRUE(model.setData(model.index(0, 1), "Forward scatter"));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(model.setData(model.index(2, 0), "past the last row"));
  EXPECT_EQ(Text(model, 0, 1), "Forward scatter");
}

// Names are bytes: a name the user leaves alone is saved with the file's own bytes, even
// when they are no UTF-8; typed text is stored as UTF-8; typing the shown text back undoes
// the edit.
TEST(TNameTableModelTest, KeepsTheFileBytesOfEveryNameNotEdited) {
  TNameTableModel model(TwoNames());
  EXPECT_EQ(Text(model, 1, 1), "CD3 \xC2\xB5m");
  EXPECT_EQ(model.Table().Names()[1].LongName, "CD3 \xB5m");

  model.setData(model.index(1, 1), QString::fromUtf8("CD8 \xC2\xB5m"));
  EXPECT_EQ(model.Table().Names()[1].LongName, "CD8 \xC2\xB5m");
  EXPECT_TRUE(model.Table().Rows[1].LongName.Edited());

  model.setData(model.index(1, 1), QString::fromUtf8("CD3 \xC2\xB5m"));
  EXPECT_EQ(model.Table().Names()[1].LongName, "CD3 \xB5m");
  EXPECT_FALSE(model.Table().Rows[1].LongName.Edited());
  EXPECT_EQ(model.Table().Names()[0], (TNameRow{"FSC-A", ""}));
}

}  // namespace
