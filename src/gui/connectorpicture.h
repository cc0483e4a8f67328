#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QMap>

class PortPanel;
class QLineEdit;

// The bit row lblBinary3: one digit over each data pin, the last digit over pin 2 (D0).
class BitRow : public QLabel {
    Q_OBJECT
public:
    explicit BitRow(int pitch, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_pitch;
};

// The connector picture Frmeport: a DB-25 drawn as seen at the back of the PC (pin 13
// top left, pin 1 top right), the input pin boxes Txtc1, Txtc10..Txtc17, the bit row of
// the data register over pins 9..2 and the ground pins. The heading reads "Local Printer
// Port" in black or "Remote Printer Port" in blue, as the panel says.
class ConnectorPicture : public QGroupBox {
    Q_OBJECT
public:
    explicit ConnectorPicture(QWidget* parent = nullptr);

    // Shows the panel; the role picks the ground label. On a simulated port a click on an
    // input box grounds or releases that input.
    void bind(PortPanel& panel);

    QLineEdit* pinBox(int pin) const { return m_boxes.value(pin); }
    bool clickableInputs() const { return m_clickable; }
    // Black for the local port, blue (#0000FF) after remote traffic.
    QColor headingColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointF pinCenter(int pin) const;
    QRectF shellRect() const;
    void placeChildren();
    void showIndicators();

    PortPanel* m_panel = nullptr;
    QMap<int, QLineEdit*> m_boxes;
    QLabel* m_ground;
    BitRow* m_bits;
    QLabel* m_statusBits; // lblBinary4, never shown
    QLabel* m_simulated;
    QLabel* m_byteSource; // in the client: "local" or "remote: <address>"
    QList<QLabel*> m_pinNumbers;
    bool m_clickable = false;
};
