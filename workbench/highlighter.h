#pragma once
// Colours Z80 source one line at a time: labels, mnemonics, directives, registers, numbers,
// strings and comments. Fixed word lists; nothing carries over from one line to the next.
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

struct HighlightRule {
    QRegularExpression pattern;
    QTextCharFormat format;
};

// "\b(?:" + the words joined by "|" + ")\b"
QString buildKeywordPattern(const QStringList& words);

class AsmHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit AsmHighlighter(QTextDocument* document);
    ~AsmHighlighter() override;

protected:
    void highlightBlock(const QString& text) override;

private:
    QList<HighlightRule> rules; // in order: later ones win over the same characters
    QTextCharFormat commentFormat;
    QTextCharFormat stringFormat;
    QRegularExpression commentPattern;
    QRegularExpression doubleQuotedPattern;
    QRegularExpression singleQuotedPattern;
};
