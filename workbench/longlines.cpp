#include "workbench/longlines.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

namespace {

bool isLong(const QTextBlock& block) { return block.length() - 1 > longLineLength; } // less its line end

} // namespace

// On the document's change, before its layout sees it, so that a long line is never laid out
// the slow way. A change shortens or removes a long line only where it touches it, but what
// was there is gone by now: while the editor wraps anywhere, every line is looked at again.
void wrapAnywhereWhileLinesAreLong(QPlainTextEdit* editor) {
    const QTextOption::WrapMode usual = editor->wordWrapMode();
    QTextDocument* document = editor->document();
    QObject::connect(
        document, &QTextDocument::contentsChange, editor, [editor, document, usual](int from, int, int added) {
            bool holdsLong = false;
            for (QTextBlock block = document->findBlock(from);
                 block.isValid() && block.position() <= from + added && !holdsLong; block = block.next())
                holdsLong = isLong(block);
            if (!holdsLong && editor->wordWrapMode() != usual)
                for (QTextBlock block = document->begin(); block.isValid() && !holdsLong; block = block.next())
                    holdsLong = isLong(block);
            // Setting it lays out the whole text again, even when it stays as it was.
            if (const auto mode = holdsLong ? QTextOption::WrapAnywhere : usual; mode != editor->wordWrapMode())
                editor->setWordWrapMode(mode);
        });
}
