// tolvink: the window that renames the parameters of an FCS file.
// Usage: tolvink [FILE]   FILE, when given, is opened as Open would open it.
#include <QApplication>
#include <cstdio>

#include "app/mainform.h"
#include "app/versioninfo.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Tolvink");
  QApplication::setApplicationVersion(QString::fromStdString(VersionValue(VersionInformation(), "FileVersion")));
  // Ties the window to tolvink.desktop, whose icon the desktop then shows for it.
  QApplication::setDesktopFileName("tolvink");

  TMainForm mainForm;
  mainForm.show();
  // QApplication has taken its own options out of argv. The name stays the bytes the
  // shell passed, so a file whose name is not valid UTF-8 opens too.
  if (argc > 1) mainForm.QueueLoadFile(argv[1]);
  if (argc > 2) std::fputs("tolvink: one file at a time; only the first is opened\n", stderr);
  return QApplication::exec();
}
