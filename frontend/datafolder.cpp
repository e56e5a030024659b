/*
 * Sets up the per-user folder and checks the firmware in it. prepareDataFolder works in a fixed
 * order: move the old folder, make the sub-folders, then copy into "ROM", which must exist by
 * then. modelFirmwareFiles is the table of names; missingFirmwareFiles filters it by what is on
 * disk, and missingFirmwareMessage words the result.
 */
#include "frontend/datafolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString dataFolderPath() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

void prepareDataFolder(const QString& data, const QString& legacy, const QString& romResourceDir) {
    // This must precede the mkpath calls below: they create data, after which the legacy folder
    // would no longer be moved.
    if (!QFileInfo::exists(data) && QFileInfo(legacy).isDir()) {
        QDir().mkpath(QFileInfo(data).absolutePath());
        QDir().rename(legacy, data);
    }
    for (const char* name : {"BIN", "CDT", "CPR", "DSK", "ROM"})
        QDir().mkpath(data + QLatin1Char('/') + QLatin1String(name));

    const QDir resources(romResourceDir);
    for (const QString& name : resources.entryList(QDir::Files, QDir::Unsorted)) {
        const QString target = data + QStringLiteral("/ROM/") + name;
        // A file already there is kept, whatever its content.
        if (QFileInfo::exists(target)) continue;
        // Copies of Qt resources come out read-only, hence the new permissions.
        if (QFile::copy(resources.filePath(name), target))
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

QStringList modelFirmwareFiles(int model) {
    switch (model) {
    case 0: return {QStringLiteral("BIOS_464.bin"), QStringLiteral("BASIC_464.bin")};
    case 1: return {QStringLiteral("BIOS_664.bin"), QStringLiteral("BASIC_664.bin"), QStringLiteral("AMSDOS_6128.bin")};
    case 2:
        return {QStringLiteral("BIOS_6128.bin"), QStringLiteral("BASIC_6128.bin"), QStringLiteral("AMSDOS_6128.bin")};
    default: return {};
    }
}

QStringList missingFirmwareFiles(int model, const QString& romFolder) {
    constexpr qint64 romBytes = 16384;
    QStringList missing;
    for (const QString& name : modelFirmwareFiles(model)) {
        const QFileInfo file(romFolder + QLatin1Char('/') + name);
        // 16384 bytes pass, 16383 count as missing.
        if (!file.isFile() || file.size() < romBytes) missing.append(name);
    }
    return missing;
}

QString missingFirmwareMessage(int model, const QString& romFolder) {
    const QStringList missing = missingFirmwareFiles(model, romFolder);
    if (missing.isEmpty()) return {};
    // Indexed only with 0 to 2, since other models have an empty list and returned above.
    static const char* const names[] = {"CPC464", "CPC664", "CPC6128"};
    return QStringLiteral("Firmware images for the %1 are missing or shorter than 16 KB: %2.\n\n"
                          "Put them into the folder\n%3\nand choose the model again.")
        .arg(QLatin1String(names[model]), missing.join(QStringLiteral(", ")),
             QDir::toNativeSeparators(QDir(romFolder).absolutePath()));
}
