#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class InsertSymbol;
}
class QAbstractButton;

// "Insert Command": one button per ready-made script line. There is one palette for the
// whole program; it inserts into the client window's script box.
class InsertSymbol : public QDialog {
    Q_OBJECT
public:
    explicit InsertSymbol(QWidget* parent = nullptr);
    ~InsertSymbol() override;

    bool keepOpen() const;
    QAbstractButton* button(const QString& objectName) const;

Q_SIGNALS:
    // The text to put in place of the script box's selection (or at its caret), and the
    // part of it to select for typing over (length 0: none).
    void insertRequested(const QString& text, int selectStart, int selectLength);

private:
    void fitCaptions();
    void onScriptButton(QAbstractButton* button);

    std::unique_ptr<Ui::InsertSymbol> ui;
};
