#pragma once
// Qt strings in readable form in test failure messages.
#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
// Bytes as a C string literal would show them.
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"';
    for (const char c : bytes) {
        if (c == '"' || c == '\\')
            *os << '\\' << c;
        else if (c >= ' ' && c <= '~')
            *os << c;
        else
            *os << "\\x"
                << "0123456789abcdef"[(c >> 4) & 15] << "0123456789abcdef"[c & 15];
    }
    *os << '"';
}
