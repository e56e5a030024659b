#pragma once
// A quit signal ends what runs an event loop of its own, each as if cancelled, from the
// innermost out: a popup (a menu run by exec, such as a file dialog's right-click menu) and a
// drag first, for the dialogs under them return only after them; then the dialogs.
#include <functional>

class QDialog;

// Closes every open popup and cancels a drag in progress.
void endPopupsAndDrags();

// endPopupsAndDrags, then rejects every visible modal dialog that ours accepts.
void endModalDialogs(const std::function<bool(const QDialog* dialog)>& ours);

// Every open note box (a message box whose one button is OK) is closed as by its OK, its text
// written to standard error first unless it is marked as written there (markNoteWritten).
// True when one was closed.
bool closeNoteBoxes();

// For a note box whose text went to standard error when it was shown.
void markNoteWritten(QDialog* box);
