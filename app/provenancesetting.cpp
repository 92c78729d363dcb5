#include "app/provenancesetting.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QWidget>
#include <optional>

#include "app/dialogs.h"
#include "numeric/common.h"

namespace {

const QString kRecordKey = QStringLiteral("provenance/record");
const QString kModifierKey = QStringLiteral("provenance/modifier");

// Named here rather than taken from the application object, so the window and its tests
// read the same file whatever the executable is called.
QSettings Settings() { return QSettings(QStringLiteral("tolvink"), QStringLiteral("tolvink")); }

}  // namespace

TProvenanceOptions LoadProvenanceSetting() {
  const QSettings settings = Settings();
  TProvenanceOptions options;
  options.Record = settings.value(kRecordKey, false).toBool();
  options.Modifier = settings.value(kModifierKey, QString()).toString().toStdString();
  return options;
}

void StoreProvenanceSetting(const TProvenanceOptions& options) {
  QSettings settings = Settings();
  settings.setValue(kRecordKey, options.Record);
  settings.setValue(kModifierKey, QString::fromStdString(std::string(Trim(options.Modifier))));
  settings.sync();
}

TProvenanceActions AddProvenanceActions(QMenu& menu, QWidget& parent, TDialogs& dialogs) {
  TProvenanceActions actions;
  actions.Record = menu.addAction(QObject::tr("Record modification in files (FCS 3.1)"));
  actions.Record->setCheckable(true);
  actions.Record->setChecked(LoadProvenanceSetting().Record);
  QObject::connect(actions.Record, &QAction::toggled, &menu, [](bool checked) {
    TProvenanceOptions options = LoadProvenanceSetting();
    options.Record = checked;
    StoreProvenanceSetting(options);
  });
  actions.Modifier = menu.addAction(QObject::tr("Modifier name..."));
  QObject::connect(actions.Modifier, &QAction::triggered, &menu, [&parent, &dialogs] {
    TProvenanceOptions options = LoadProvenanceSetting();
    const std::optional<QString> name = dialogs.AskText(
        &parent,
        QObject::tr("The name saved files record as who modified them ($LAST_MODIFIER); empty for none. "
                    "Files often go to public repositories."),
        QString::fromStdString(options.Modifier));
    if (!name) return;
    options.Modifier = name->toStdString();
    StoreProvenanceSetting(options);
  });
  // Another window may have changed the setting since this menu was last shown.
  QObject::connect(&menu, &QMenu::aboutToShow, actions.Record, [record = actions.Record] {
    const QSignalBlocker quiet(record);
    record->setChecked(LoadProvenanceSetting().Record);
  });
  return actions;
}
