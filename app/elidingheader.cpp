#include "app/elidingheader.h"

#include <QStyle>
#include <QStyleOptionHeader>

TElidingHeader::TElidingHeader(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent) {
  setSectionsClickable(true);
}

void TElidingHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
  QHeaderView::initStyleOptionForIndex(option, logicalIndex);
  int room = sectionSize(logicalIndex) - 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, option, this);
  if (option->sortIndicator != QStyleOptionHeader::None) {
    room -= style()->pixelMetric(QStyle::PM_HeaderMarkSize, option, this);
  }
  option->text = option->fontMetrics.elidedText(option->text, Qt::ElideMiddle, std::max(room, 0));
}
