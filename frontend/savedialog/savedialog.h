#pragma once
// The save dialog of every window: Qt's own dialog, which works out the name the file will
// get (its suffix appended) before it asks whether to replace a file of that name, so the
// question is about the file that would really be replaced. The question's default is No.
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Turns the name the user chose into the name written.
using SaveName = std::function<QString(const QString& chosen)>;
// Why a final name may not be written at all (a file the program still needs); empty when it
// may.
using SaveRefusal = std::function<QString(const QString& finalName)>;

// path with suffix (".dsk") appended unless it already ends in it or in one of alsoKept (the
// filter's other suffixes), compared case-insensitively.
QString withSuffix(const QString& path, const QString& suffix, const QStringList& alsoKept = {});
// The rule that appends suffix as withSuffix does.
SaveName appendSuffix(const QString& suffix, const QStringList& alsoKept = {});

// Asks for a file to save under, starting at start (a folder, or a file in one). The result
// is the final name (finalName applied; chosen as it is when finalName is empty), or empty
// when the user cancelled. A final name that refusal refuses is never returned: its reason is
// shown as a warning under title, before any question, and the dialog stays open. A final name
// that exists is returned only after the user said Yes to replacing it (a folder there is left
// to the writer, which refuses it). One question or warning at a time: a Save pressed again
// while one is open is ignored.
QString chooseSaveFile(QWidget* parent, const QString& title, const QString& start, const QString& filter,
                       const SaveName& finalName = {}, const SaveRefusal& refusal = {});
