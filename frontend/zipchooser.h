#pragma once
// Choosing the member of a ".zip" archive to load.
#include <QString>
#include <QStringList>

class QWidget;

// The member whose name ends with "." + one of types: the only one without asking, else the
// user's choice among them in archive order (the first selected); empty when there is none
// (after telling the user) or the choice was cancelled.
QString chooseZipEntry(QWidget* parent, const QString& archivePath, const QStringList& types);
