/*
 * Asks for an address and a list of hexadecimal bytes and stores them in emulated memory when OK
 * is pressed. setupUi builds the form, parseByteList turns the text into bytes or names the first
 * bad value, and onAccepted checks both inputs before it takes the machine lock and writes through
 * writeMap. Bad input therefore leaves memory untouched.
 */
#include "debugger/enterbytesdialog.h"

#include "core/bus.h"
#include "core/run/machine_lock.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextEdit>

void Ui_EnterBytesDialog::setupUi(QDialog* dialog) {
    dialog->setObjectName("EnterBytesDialog");
    dialog->setWindowTitle(QStringLiteral("Enter bytes"));
    dialog->resize(400, 228);
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setGeometry(40, 180, 341, 32);
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    label = new QLabel(QStringLiteral("Address (hex)"), dialog);
    label->setObjectName("label");
    label->setGeometry(20, 20, 91, 18);
    label_2 = new QLabel(QStringLiteral("Bytes (hex separated by space)"), dialog);
    label_2->setObjectName("label_2");
    label_2->setGeometry(20, 60, 211, 18);
    inputAddress = new QLineEdit(dialog);
    inputAddress->setObjectName("inputAddress");
    inputAddress->setGeometry(120, 20, 71, 26);
    inputBytes = new QTextEdit(dialog);
    inputBytes->setObjectName("inputBytes");
    inputBytes->setGeometry(20, 90, 361, 70);
}

ParsedBytes parseByteList(const QString& text) {
    ParsedBytes result;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList parts = text.split(QLatin1Char(','));
    // Drops one empty last part: "1," gives 01, while "1,," still gives 01 00. Text without a
    // comma is one part and is kept even when blank, so it yields no bytes.
    if (parts.size() > 1 && parts.last().trimmed().isEmpty()) parts.removeLast();
    for (const QString& part : parts) {
        const QStringList values = part.split(blanks, Qt::SkipEmptyParts);
        if (values.isEmpty() && parts.size() > 1) {
            result.bytes.push_back(0);
            continue;
        }
        for (const QString& value : values) {
            bool ok = false;
            const uint v = value.toUInt(&ok, 16);
            if (!ok || v > 0xFF) {
                result.bad = value;
                // Empties the list so that a failure hands back no partial result: "12 1FF"
                // reports 1FF and returns without the 12.
                result.bytes.clear();
                return result;
            }
            result.bytes.push_back(uint8_t(v));
        }
    }
    return result;
}

EnterBytesDialog::EnterBytesDialog(QWidget* parent) : QDialog(parent), ui(new Ui_EnterBytesDialog) {
    ui->setupUi(this);
    // The OK button goes to onAccepted rather than straight to accept, which lets bad input keep
    // the dialog open.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &EnterBytesDialog::onAccepted);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

EnterBytesDialog::~EnterBytesDialog() { delete ui; }

void EnterBytesDialog::onAccepted() {
    const QString addressText = ui->inputAddress->text().trimmed();
    bool ok = false;
    const uint address = addressText.toUInt(&ok, 16);
    if (!ok || address > 0xFFFF) {
        QMessageBox::warning(this, QStringLiteral("Enter bytes"),
                             QStringLiteral("\"%1\" is not an address (0000 to FFFF).").arg(addressText));
        return;
    }
    const ParsedBytes parsed = parseByteList(ui->inputBytes->toPlainText());
    if (parsed.bad) {
        QMessageBox::warning(this, QStringLiteral("Enter bytes"),
                             QStringLiteral("\"%1\" is not a byte (00 to FF).").arg(*parsed.bad));
        return;
    }
    {
        const MachineLock lock;
        for (size_t i = 0; i < parsed.bytes.size(); ++i) {
            // Wraps at the end of the 64 KB: two bytes entered at FFFF go to FFFF and 0000. The
            // top two bits pick the page, the low 14 the offset in it.
            const uint target = (address + i) & 0xFFFF;
            writeMap[target >> 14][target & 0x3FFF] = parsed.bytes[i];
        }
    }
    accept();
}
