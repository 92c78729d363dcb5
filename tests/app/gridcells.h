// Reading and typing the cells of a view as a user sees them, through its model.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <string>

inline std::string CellText(const QAbstractItemView& view, int row, int column) {
  const QAbstractItemModel* model = view.model();
  return model->data(model->index(row, column)).toString().toStdString();
}

// What a finished edit in the view stores: the text as typed, through the model.
inline bool TypeInto(QAbstractItemView& view, int row, int column, const QString& text) {
  QAbstractItemModel* model = view.model();
  return model->setData(model->index(row, column), text);
}
