#include "frontend/savedialog/savedialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopedValueRollback>

namespace {

class SaveFileDialog : public QFileDialog {
public:
    SaveFileDialog(QWidget* parent, const QString& title, const QString& start, const QString& filter,
                   SaveName finalName, SaveRefusal refusal)
        : QFileDialog(parent, title, start, filter), finalName(std::move(finalName)), refusal(std::move(refusal)) {
        setObjectName(QStringLiteral("saveFileDialog"));
        setAcceptMode(AcceptSave);
        setFileMode(AnyFile);
        setOption(DontUseNativeDialog);
        // The dialog's own question would look at the name as typed, before the suffix.
        setOption(DontConfirmOverwrite);
    }

    QString chosen;

    void accept() override {
        // Return pressed again while the question (or the refusal) is open: one at a time.
        if (asking) return;
        const QStringList files = selectedFiles();
        // An empty name, or a folder typed to go into it: the dialog's own handling.
        if (files.size() != 1 || files.first().isEmpty() || QFileInfo(files.first()).isDir())
            return QFileDialog::accept();
        const QString name = finalName ? finalName(files.first()) : files.first();
        const QScopedValueRollback oneQuestion(asking, true);
        // Refused before anything is asked; the dialog stays open for another name.
        if (const QString why = refusal ? refusal(name) : QString(); !why.isEmpty()) {
            QMessageBox box(QMessageBox::Warning, windowTitle(), why, QMessageBox::Ok, this);
            box.setObjectName(QStringLiteral("refusedName"));
            box.exec();
            return;
        }
        const QFileInfo target(name);
        // A folder at the final name is not replaced but refused by the writer, with its message.
        if ((target.exists() || target.isSymLink()) && !target.isDir()) {
            QMessageBox box(QMessageBox::Warning, windowTitle(),
                            tr("%1 already exists.\nDo you want to replace it?").arg(target.fileName()),
                            QMessageBox::Yes | QMessageBox::No, this);
            box.setObjectName(QStringLiteral("replaceQuestion"));
            box.setDefaultButton(QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            if (box.exec() != QMessageBox::Yes) return;
        }
        chosen = name;
        QFileDialog::accept();
    }

private:
    SaveName finalName;
    SaveRefusal refusal;
    bool asking = false;
};

} // namespace

QString withSuffix(const QString& path, const QString& suffix, const QStringList& alsoKept) {
    for (const QString& kept : alsoKept)
        if (path.endsWith(kept, Qt::CaseInsensitive)) return path;
    return path.endsWith(suffix, Qt::CaseInsensitive) ? path : path + suffix;
}

SaveName appendSuffix(const QString& suffix, const QStringList& alsoKept) {
    return [suffix, alsoKept](const QString& chosen) { return withSuffix(chosen, suffix, alsoKept); };
}

QString chooseSaveFile(QWidget* parent, const QString& title, const QString& start, const QString& filter,
                       const SaveName& finalName, const SaveRefusal& refusal) {
    SaveFileDialog dialog(parent, title, start, filter, finalName, refusal);
    const QFileInfo at(start);
    if (!start.isEmpty() && !at.isDir()) {
        dialog.setDirectory(at.absolutePath());
        dialog.selectFile(at.fileName());
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.chosen;
}
