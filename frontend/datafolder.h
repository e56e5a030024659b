#pragma once
// The per-user data folder: settings, firmware copies and the default folders of the
// file dialogs. Qt's writable application data location for the name "Belvora".
#include <QString>
#include <QStringList>

QString dataFolderPath();

// Moves a legacy folder into place when the data folder does not exist yet, creates the
// sub-folders "BIN", "CDT", "CPR", "DSK" and "ROM", and copies every file of romResourceDir
// into "ROM" unless a file of that name is already there (copies are owner read/write).
// Failures pass silently; they show later as a missing ROM or an unwritable settings file.
void prepareDataFolder(const QString& data, const QString& legacy,
                       const QString& romResourceDir = QStringLiteral(":/data/ROM"));

// The firmware files a model (0 CPC464, 1 CPC664, 2 CPC6128) loads from the data folder's
// "ROM" sub-folder, and those of them that are missing or shorter than 16 KB.
QStringList modelFirmwareFiles(int model);
QStringList missingFirmwareFiles(int model, const QString& romFolder);

// The message shown for a model whose images are missing; empty when nothing is missing.
QString missingFirmwareMessage(int model, const QString& romFolder);
