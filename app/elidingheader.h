// A table heading that cuts a long title in its middle. The file names of one study share
// their beginning and their end far more often than their middle, and the header view of
// this Qt does not elide section titles itself, so a long name showed clipped on both sides.
#pragma once

#include <QHeaderView>

class TElidingHeader : public QHeaderView {
  Q_OBJECT
public:
  explicit TElidingHeader(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
  void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;
};
