#pragma once
// Writes a list of hexadecimal bytes into emulated memory from a given address, through the
// write map (the RAM the Z80 writes to).
#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTextEdit;

struct Ui_EnterBytesDialog {
    QDialogButtonBox* buttonBox;
    QLabel* label;
    QLabel* label_2;
    QLineEdit* inputAddress;
    QTextEdit* inputBytes;

    void setupUi(QDialog* dialog);
};

// The bytes of a text split at commas and white space: an empty part between two commas is
// 00, a trailing comma adds nothing. On failure `bad` is the first part that is not 00-FF.
struct ParsedBytes {
    std::vector<uint8_t> bytes;
    std::optional<QString> bad;
};
ParsedBytes parseByteList(const QString& text);

class EnterBytesDialog : public QDialog {
    Q_OBJECT
public:
    explicit EnterBytesDialog(QWidget* parent = nullptr);
    ~EnterBytesDialog() override;

    Ui_EnterBytesDialog* form() const { return ui; }

    // Writes the bytes and closes; input that does not convert is named in a warning, nothing
    // is written and the dialog stays open with its text.
    void onAccepted();

private:
    Ui_EnterBytesDialog* ui;
};
