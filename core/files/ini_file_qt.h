#pragma once
// INI files through QSettings without letting QSettings touch them: QSettings reads and
// replaces its file itself, so it would wait for ever on a FIFO and rename a regular file over
// a device node. It works here on a private copy instead, read through the whole-file reader
// and written back through the file writer, so such a file is skipped and left alone.
#include "core/files/read_file.h"
#include "core/files/write_file_qt.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <functional>

// Far above any settings file: a larger one is no settings file.
constexpr int maxIniFileMb = 16;

class IniCopy {
public:
    // Copies the file at path; a missing one gives an empty copy, one that cannot be read none.
    explicit IniCopy(const QString& path) {
        if (!folder.isValid()) {
            problem = QStringLiteral("Cannot create a temporary folder: %1").arg(folder.errorString());
            return;
        }
        copyPath = folder.filePath(QStringLiteral("copy.ini"));
        if (!QFileInfo::exists(path)) return;
        const FileContents read = readWholeFile(QFile::encodeName(path).toStdString(), maxIniFileMb);
        if (!read.ok()) {
            problem = QString::fromStdString(read.message);
            copyPath.clear();
            return;
        }
        original = QByteArray(reinterpret_cast<const char*>(read.bytes.data()), qsizetype(read.bytes.size()));
        existed = true;
        QFile copy(copyPath);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(original) != original.size()) {
            problem = QStringLiteral("Cannot write %1: %2").arg(copyPath, copy.errorString());
            copyPath.clear();
        }
    }
    // Empty when the file could not be copied (problem says why).
    const QString& path() const { return copyPath; }
    // Writes the copy, as QSettings left it, over target; an unchanged copy writes nothing.
    bool writeBack(const QString& target) {
        QFile copy(copyPath);
        if (!copy.open(QIODevice::ReadOnly)) {
            problem = QStringLiteral("Cannot read %1: %2").arg(copyPath, copy.errorString());
            return false;
        }
        const QByteArray bytes = copy.readAll();
        if (existed && bytes == original) return true;
        const FileWriteResult written = writeWholeFile(target, bytes);
        if (!written.ok()) problem = writeMessage(written);
        return written.ok();
    }
    QString problem;

private:
    QTemporaryDir folder;
    QString copyPath;
    QByteArray original;
    bool existed = false;
};

// use reads the INI file at path; one that cannot be read reads as empty. What went wrong
// (empty when nothing did).
inline QString readIniFile(const QString& path, const std::function<void(QSettings&)>& use) {
    const IniCopy copy(path);
    QSettings ini(copy.path(), QSettings::IniFormat); // no copy: no file, nothing in it
    use(ini);
    return copy.problem;
}

// change changes the INI file at path, which is replaced only when it is a regular file (or
// none yet) that could be read. What went wrong (empty when nothing did).
inline QString changeIniFile(const QString& path, const std::function<void(QSettings&)>& change) {
    IniCopy copy(path);
    if (copy.path().isEmpty()) return copy.problem;
    {
        QSettings ini(copy.path(), QSettings::IniFormat);
        change(ini);
        ini.sync();
        // FormatError is the old text's, which the copy replaces as QSettings always did.
        if (ini.status() == QSettings::AccessError) return QStringLiteral("Cannot write %1").arg(copy.path());
    }
    copy.writeBack(path);
    return copy.problem;
}
