#pragma once
// The file writer for Qt callers: a QString path and QByteArray contents.
#include "core/files/write_file.h"

#include <QByteArray>
#include <QFile>
#include <QString>

inline FileWriteResult writeWholeFile(const QString& path, const QByteArray& bytes,
                                      const FileWriteOptions& options = {}) {
    return writeWholeFile(QFile::encodeName(path).toStdString(), bytes.constData(), size_t(bytes.size()), options);
}

inline QString writeMessage(const FileWriteResult& result) { return QFile::decodeName(result.message.c_str()); }
