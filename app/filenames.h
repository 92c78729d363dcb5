// File names between Qt and the library: the library takes the bytes the file system
// uses, Qt gives text.
#pragma once

#include <QString>
#include <string>
#include <vector>

class QMimeData;

// The file-system bytes of a path Qt gives.
std::string FileSystemName(const QString& path);

// The local files and folders among dropped URLs; a drop of anything else is not for us.
std::vector<std::string> DroppedPaths(const QMimeData* mimeData);

// True for what the panel view shows: several paths, or one folder. One file is for the
// single-file window.
bool ForPanel(const std::vector<std::string>& paths);
