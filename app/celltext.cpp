#include "app/celltext.h"

#include <QByteArray>
#include <QStringDecoder>

QString DisplayText(std::string_view bytes) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = utf8.decode(view);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(view);
}

std::string NameBytes(const QString& shown, const std::string& original) {
  if (shown == DisplayText(original)) return original;
  return shown.toUtf8().toStdString();
}
