#include "app/nametablemodel.h"

#include <utility>

#include "app/celltext.h"

TNameTableModel::TNameTableModel(TNameTable table, QObject* parent)
    : QAbstractTableModel(parent), table_(std::move(table)) {}

void TNameTableModel::SetTable(TNameTable table) {
  beginResetModel();
  table_ = std::move(table);
  endResetModel();
}

int TNameTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(table_.Rows.size());
}

int TNameTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

const TNameCell* TNameTableModel::Cell(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return nullptr;
  const TNameTableRow& row = table_.Rows[static_cast<size_t>(index.row())];
  return index.column() == kShortNameColumn ? &row.ShortName : &row.LongName;
}

TNameCell* TNameTableModel::Cell(const QModelIndex& index) {
  return const_cast<TNameCell*>(std::as_const(*this).Cell(index));
}

QVariant TNameTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  const TNameCell* cell = Cell(index);
  if (cell == nullptr) return {};
  return DisplayText(cell->Name());
}

bool TNameTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole) return false;
  TNameCell* cell = Cell(index);
  if (cell == nullptr) return false;
  cell->SetName(NameBytes(value.toString(), cell->Original()));
  emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

Qt::ItemFlags TNameTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}
