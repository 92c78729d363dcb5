#include "app/filenames.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

std::string FileSystemName(const QString& path) { return QFile::encodeName(path).toStdString(); }

std::vector<std::string> DroppedPaths(const QMimeData* mimeData) {
  std::vector<std::string> paths;
  if (mimeData == nullptr || !mimeData->hasUrls()) return paths;
  for (const QUrl& url : mimeData->urls()) {
    if (url.isLocalFile()) paths.push_back(FileSystemName(url.toLocalFile()));
  }
  return paths;
}

bool ForPanel(const std::vector<std::string>& paths) {
  return paths.size() > 1 ||
         (paths.size() == 1 && QFileInfo(QFile::decodeName(QByteArray::fromStdString(paths.front()))).isDir());
}
